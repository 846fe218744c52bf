import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { sampleUser, signedInReplies } from '../fake/fakeProgram'
import { useHarness } from './harness'
import type { Harness, Session } from './harness'
import {
  BOB,
  LOCALES,
  callsOf,
  certificate,
  countOf,
  listReply,
  openTab,
  reportShown,
  reportText,
  settings,
  settingsReply,
  vaultReplies,
} from './vaultFixtures'

const harness = useHarness()

const PASSWORD = 'Xq7!pR2#vL9@mK4$'
const encrypted = (password = PASSWORD, outputPath = '/home/alice/docs/report.pdf.cry') => ({
  success: true,
  outputPath,
  password,
  errorKey: null,
  errorMessage: null,
})

const OWN_IDENTITY = { myIdSerialNumber: '0a1b2c', myIdCommonName: 'Alice Martin' }

function encryptionReplies(extra: Record<string, unknown> = {}) {
  return vaultReplies({
    get_file_size: 1234,
    encrypt_file: encrypted(),
    copy_to_clipboard: null,
    clear_clipboard: null,
    send_sms: { success: true, creditsRemaining: 3, errorKey: null },
    upload_file: { success: true, transferId: 't1', expiresAt: null, storageUsed: 10, errorKey: null },
    list_certificates: listReply([BOB]),
    import_certificate: { success: true, certificate: certificate({ id: 'imported' }), errorKey: null },
    ...extra,
  })
}

async function openEncryption(extra: Record<string, unknown> = {}, options: Parameters<Harness['open']>[0] = {}) {
  const opened = await openTab(harness, 'encryption', { ...options, fake: { replies: encryptionReplies(extra), ...options.fake } })
  // The screen listens to window drops once its settings have arrived.
  await expect.poll(() => countOf(opened.fakeCalls, 'get_settings')).toBe(1)
  await opened.page.waitForTimeout(50)
  return opened
}

const dropPaths = (page: Page, paths: string[]) =>
  page.evaluate((p) => (window as unknown as { __fake: { emit: (e: string, d: unknown) => void } }).__fake.emit('drag-drop', { paths: p }), paths)

async function drop(s: Session, path = '/home/alice/docs/report.pdf') {
  const sizes = await countOf(s.fakeCalls, 'get_file_size')
  await dropPaths(s.page, [path])
  await expect.poll(() => countOf(s.fakeCalls, 'get_file_size')).toBe(sizes + 1)
  await expect.poll(() => s.page.locator('.chosen-file').count()).toBe(1)
}

const hold = (page: Page, name: string) =>
  page.evaluate((n) => (window as unknown as { __fake: { hold: (n: string) => void } }).__fake.hold(n), name)

const encryptButton = (page: Page) => page.locator('.encrypt-button')

async function encryptToResult(s: Session) {
  await encryptButton(s.page).click()
  await expect.poll(() => s.page.locator('.chosen-file.is-done').count()).toBe(1)
}

async function chooseRecipient(page: Page) {
  await page.locator('.recipient-select').click()
  await page.locator('.certificate-selector .certificate-card').first().click()
  await page.locator('.certificate-selector .save-button').click()
  await expect.poll(() => page.locator('.recipient-name').count()).toBe(1)
}

/** Stops the page's clock so timers move only when the test says. */
async function freezeClock(page: Page) {
  const now = await page.evaluate(() => Date.now())
  await page.clock.pauseAt(now + 5000)
}

describe('encryption screen: choosing a file', () => {
  it('a drop chooses the first path and shows name, folder and size; browse opens an unfiltered dialog', async () => {
    const s = await openEncryption({ 'dialog:open': '/tmp/notes.txt', get_file_size: 1500000 })
    const { page, fakeCalls, screenshot } = s
    expect(await page.locator('.file-selector-hint').innerText()).toBe('All file types are supported')
    await screenshot('encryption-chooser-en')
    await dropPaths(page, ['/home/alice/docs/report.pdf', '/home/alice/other.txt'])
    await expect.poll(() => page.locator('.file-name').innerText()).toBe('report.pdf')
    expect(await page.locator('.file-folder').innerText()).toBe('/home/alice/docs')
    await expect.poll(() => page.locator('.file-size').innerText()).toBe('1.5 MB')
    expect((await callsOf(fakeCalls, 'get_file_size'))[0].args).toEqual({ filePath: '/home/alice/docs/report.pdf' })
    expect(await page.locator('.mode-text').innerText()).toBe('Password')
    expect(await page.locator('.recipient-box').count()).toBe(0)
    await screenshot('encryption-file-en')

    await page.locator('.reset-button').click()
    await page.locator('.file-selector-button').click()
    await expect.poll(() => page.locator('.file-name').count()).toBe(1)
    expect(await page.locator('.file-name').innerText()).toBe('notes.txt')
    expect((await callsOf(fakeCalls, 'dialog:open'))[0].args).toEqual({ multiple: false })
  })

  it('a bare name has no folder line; a failed size reads 0 Bytes and encryption stays possible', async () => {
    const { page, consoleLines, ...rest } = await openEncryption({ get_file_size: { $reject: 'File not found' } })
    await drop({ page, consoleLines, ...rest }, 'plain.txt')
    await expect.poll(() => consoleLines.some((l) => l.startsWith('Failed to get file size:'))).toBe(true)
    expect(await page.locator('.file-name').innerText()).toBe('plain.txt')
    expect(await page.locator('.file-folder').count()).toBe(0)
    expect(await page.locator('.file-size').innerText()).toBe('0 Bytes')
    expect(await encryptButton(page).isEnabled()).toBe(true)
  })

  it('a late size reply for a file no longer shown is dropped', async () => {
    const s = await openEncryption()
    await hold(s.page, 'get_file_size')
    await dropPaths(s.page, ['/a/first.bin'])
    await expect.poll(() => countOf(s.fakeCalls, 'get_file_size')).toBe(1)
    await dropPaths(s.page, ['/a/second.bin'])
    await expect.poll(() => countOf(s.fakeCalls, 'get_file_size')).toBe(2)
    await s.release('get_file_size', 999)
    await s.page.waitForTimeout(50)
    expect(await s.page.locator('.file-size').innerText()).toBe('0 Bytes')
    await s.release('get_file_size', 2000)
    await expect.poll(() => s.page.locator('.file-size').innerText()).toBe('2 KB')
    expect(await s.page.locator('.file-name').innerText()).toBe('second.bin')
  })
})

describe('encryption screen: modes and the enabled state', () => {
  // mode, own identity, allow without sender, recipient chosen -> encrypt enabled
  it.each([
    ['PASSWORD', false, false, false, true],
    ['CERTIFICATE', false, false, false, false],
    ['CERTIFICATE', false, false, true, false],
    ['CERTIFICATE', false, true, false, false],
    ['CERTIFICATE', false, true, true, true],
    ['CERTIFICATE', true, false, false, true],
    ['CERTIFICATE', true, false, true, true],
  ])('%s, identity %s, allowed without sender %s, recipient %s: enabled %s', async (mode, own, allow, withRecipient, enabled) => {
    const stored = settings({ encryptionMode: mode, allowEncryptionWithoutSenderCert: allow, ...(own ? OWN_IDENTITY : {}) })
    const s = await openEncryption({ get_settings: settingsReply(stored) })
    await drop(s)
    if (withRecipient) await chooseRecipient(s.page)
    expect(await encryptButton(s.page).isEnabled()).toBe(enabled)
    const certificateWarning = s.page.locator('.certificate-warning')
    expect(await certificateWarning.count()).toBe(mode === 'CERTIFICATE' && !enabled ? 1 : 0)
    if (!enabled) return
    await encryptToResult(s)
    const [call] = await callsOf(s.fakeCalls, 'encrypt_file')
    expect(call.args).toEqual({
      filePath: '/home/alice/docs/report.pdf',
      outputPath: null,
      certificateParams:
        mode === 'CERTIFICATE' && withRecipient ? { recipientSerialNumber: '0b0b', recipientCommonName: 'Bob Durand' } : null,
      encryptionMode: mode,
    })
  })

  it('with the flag set, removing the recipient disables Encrypt again; the recipient outlives a new file', async () => {
    const stored = settings({ encryptionMode: 'CERTIFICATE', allowEncryptionWithoutSenderCert: true })
    const s = await openEncryption({ get_settings: settingsReply(stored) })
    await drop(s)
    await s.screenshot('encryption-certificate-required-en')
    await chooseRecipient(s.page)
    expect(await encryptButton(s.page).isEnabled()).toBe(true)
    await drop(s, '/home/alice/other.txt')
    expect(await s.page.locator('.recipient-name').innerText()).toBe('Bob Durand')
    await s.page.locator('.recipient-remove').click()
    expect(await encryptButton(s.page).isEnabled()).toBe(false)
    // Clicking the selected card clears the choice; Save then reports no recipient.
    await s.page.locator('.recipient-select').click()
    const card = s.page.locator('.certificate-selector .certificate-card')
    await card.click()
    expect(await s.page.locator('.certificate-selector .check-mark').count()).toBe(1)
    await card.click()
    expect(await s.page.locator('.certificate-selector .certificate-card.selected').count()).toBe(0)
    await s.page.locator('.certificate-selector .save-button').click()
    expect(await s.page.locator('.recipient-name').count()).toBe(0)
    expect(await s.page.locator('.certificate-selector').count()).toBe(0)
  })

  it('the switch applies to the visit only; a recipient is not sent in password mode', async () => {
    const stored = settings({ encryptionMode: 'CERTIFICATE', ...OWN_IDENTITY })
    const s = await openEncryption({ get_settings: settingsReply(stored) })
    await drop(s)
    await chooseRecipient(s.page)
    await s.page.locator('.mode-switch').click()
    expect(await s.page.locator('.mode-text').innerText()).toBe('Password')
    expect(await s.page.locator('.recipient-box').count()).toBe(0)
    await encryptToResult(s)
    expect((await callsOf(s.fakeCalls, 'encrypt_file'))[0].args).toMatchObject({
      certificateParams: null,
      encryptionMode: 'PASSWORD',
    })
    expect(await countOf(s.fakeCalls, 'save_settings')).toBe(0)
  })

  it('settings that fail to load: password mode, an inert switch, and PASSWORD sent', async () => {
    const s = await openEncryption({ get_settings: { $reject: 'no store' } })
    await expect.poll(() => s.consoleLines.some((l) => l.startsWith('Failed to load settings:'))).toBe(true)
    await drop(s)
    await s.page.locator('.mode-switch').click()
    expect(await s.page.locator('.mode-text').innerText()).toBe('Password')
    await encryptToResult(s)
    expect((await callsOf(s.fakeCalls, 'encrypt_file'))[0].args.encryptionMode).toBe('PASSWORD')
  })

  it('a certificate-mode result has no password box and no SMS option, but offers the transfer', async () => {
    const stored = settings({ encryptionMode: 'CERTIFICATE', ...OWN_IDENTITY })
    const s = await openEncryption({ get_settings: settingsReply(stored), encrypt_file: encrypted('') })
    await drop(s)
    await encryptToResult(s)
    expect(await s.page.locator('.password-box').count()).toBe(0)
    expect(await s.page.locator('.sms-option').count()).toBe(0)
    expect(await s.page.locator('.transfer-option').count()).toBe(1)
    await s.screenshot('encryption-certificate-result-en')
  })
})

describe('encryption screen: running and its result', () => {
  it('progress starts at 10, climbs by 5 every 100 ms to 40 and holds; success shows the password', async () => {
    const s = await openEncryption({}, { clock: true })
    const { page } = s
    await drop(s)
    await hold(page, 'encrypt_file')
    await freezeClock(page)
    await encryptButton(page).click()
    const value = () => page.locator('.progress-value').innerText()
    await expect.poll(value).toBe('10%')
    expect(await page.locator('.progress-status').innerText()).toBe('Deriving key...')
    expect(await encryptButton(page).innerText()).toBe('Encrypting...')
    expect(await page.locator('.reset-button').isDisabled()).toBe(true)
    await page.clock.runFor(100)
    await expect.poll(value).toBe('15%')
    await page.clock.runFor(500)
    await expect.poll(value).toBe('40%')
    await s.screenshot('encryption-running-en')
    await page.clock.runFor(5000)
    expect(await value()).toBe('40%')
    await s.release('encrypt_file')
    await page.clock.runFor(10)
    await expect.poll(() => page.locator('.password-text').innerText()).toBe(PASSWORD)
    expect(await page.locator('.progress').count()).toBe(0)
    expect(await reportText(page)).toBe('File encrypted successfully')
    expect(await page.locator('.encrypt-button').count()).toBe(0)
    expect(await page.locator('.reset-button').innerText()).toBe('Encrypt another file')
  })

  it.each([
    ['a failure with a key', { success: false, outputPath: '', password: '', errorKey: 'fileNotFound', errorMessage: 'x' }, 'File not found'],
    ['a failure without a key', { success: false, outputPath: '', password: '', errorKey: null, errorMessage: 'x' }, 'Encryption failed'],
    ['a rejection', { $reject: 'bad arguments' }, 'Encryption failed'],
  ])('%s is reported and the file view stays for a retry', async (_, reply, text) => {
    const s = await openEncryption({ encrypt_file: reply })
    await drop(s)
    await encryptButton(s.page).click()
    await expect.poll(() => reportText(s.page)).toBe(text)
    expect(await encryptButton(s.page).isEnabled()).toBe(true)
    expect(await s.page.locator('.progress').count()).toBe(0)
  })

  it('a drop, a tab change and a sign-out all wait while an encryption runs', async () => {
    const s = await openEncryption()
    const { page } = s
    await drop(s)
    await hold(page, 'encrypt_file')
    await encryptButton(page).click()
    await expect.poll(() => countOf(s.fakeCalls, 'encrypt_file')).toBe(1)
    await dropPaths(page, ['/home/alice/elsewhere.txt'])
    for (const tab of ['settings', 'decryption', 'account']) {
      expect(await page.locator(`.tab-button[data-tab=${tab}]`).isDisabled()).toBe(true)
    }
    expect(await page.locator('.logout-btn').isDisabled()).toBe(true)
    await page.waitForTimeout(50)
    expect(await page.locator('.file-name').innerText()).toBe('report.pdf')
    expect(await countOf(s.fakeCalls, 'get_file_size')).toBe(1)
    await s.release('encrypt_file')
    await expect.poll(() => page.locator('.password-text').innerText()).toBe(PASSWORD)
    expect(await page.locator('.file-name').innerText()).toBe('report.pdf')
    expect(await page.locator('.tab-button[data-tab=settings]').isDisabled()).toBe(false)
    expect(await page.locator('.logout-btn').isDisabled()).toBe(false)
  })

  it('a drop while the result is shown brings up the dropped file with empty sharing forms', async () => {
    const s = await openEncryption()
    await drop(s)
    await encryptToResult(s)
    await s.page.locator('.transfer-button').click()
    await s.page.locator('.email-input').fill('bob@example.org')
    await drop(s, '/home/alice/next.txt')
    expect(await s.page.locator('.file-name').innerText()).toBe('next.txt')
    expect(await encryptButton(s.page).isEnabled()).toBe(true)
    expect(await reportShown(s.page)).toBe(0)
    await encryptToResult(s)
    expect(await s.page.locator('.share-form').count()).toBe(0)
    await s.page.locator('.transfer-button').click()
    expect(await s.page.locator('.email-input').inputValue()).toBe('')
  })
})

describe('encryption screen: the password on the clipboard', () => {
  async function resultWithClock(extra: Record<string, unknown> = {}) {
    const s = await openEncryption(extra, { clock: true })
    await drop(s)
    await encryptToResult(s)
    await freezeClock(s.page)
    return s
  }

  const seconds = (page: Page) => page.locator('.countdown-seconds').innerText()

  async function copy(s: Session) {
    const copies = await countOf(s.fakeCalls, 'copy_to_clipboard')
    await s.page.locator('.copy-button').click()
    await expect.poll(() => countOf(s.fakeCalls, 'copy_to_clipboard')).toBe(copies + 1)
    await s.page.clock.runFor(1)
  }

  it('copying starts a 120 s countdown that clears the clipboard exactly once', async () => {
    const s = await resultWithClock()
    const { page } = s
    await copy(s)
    await expect.poll(() => seconds(page)).toBe('120s')
    expect((await callsOf(s.fakeCalls, 'copy_to_clipboard'))[0].args).toEqual({ text: PASSWORD })
    expect(await reportText(page)).toBe('Password copied to clipboard')
    await s.screenshot('encryption-countdown-en')
    await page.clock.runFor(119_000)
    await expect.poll(() => seconds(page)).toBe('1s')
    expect(await countOf(s.fakeCalls, 'clear_clipboard')).toBe(0)
    await page.clock.runFor(1000)
    await expect.poll(() => countOf(s.fakeCalls, 'clear_clipboard')).toBe(1)
    expect(await page.locator('.countdown').count()).toBe(0)
    await page.clock.runFor(300_000)
    expect(await countOf(s.fakeCalls, 'clear_clipboard')).toBe(1)
  })

  it('the countdown follows the clock, not the count of ticks: a hidden window runs its timers late', async () => {
    const s = await resultWithClock()
    const { page } = s
    await copy(s)
    // Time passes while the window's timers are held back, as in a minimised window.
    const now = await page.evaluate(() => Date.now())
    await page.clock.setSystemTime(now + 60_000)
    await page.clock.runFor(1000)
    await expect.poll(() => seconds(page)).toBe('59s')
    await page.clock.setSystemTime(now + 119_500)
    await page.clock.runFor(1000)
    await expect.poll(() => countOf(s.fakeCalls, 'clear_clipboard')).toBe(1)
    expect(await page.locator('.countdown').count()).toBe(0)
  })

  it('a second copy restarts at 120 s; a reset or leaving the tab stops it without clearing', async () => {
    const s = await resultWithClock()
    const { page } = s
    await copy(s)
    await page.clock.runFor(60_000)
    await expect.poll(() => seconds(page)).toBe('60s')
    await copy(s)
    await expect.poll(() => seconds(page)).toBe('120s')
    await page.clock.runFor(119_000)
    expect(await countOf(s.fakeCalls, 'clear_clipboard')).toBe(0)
    await page.clock.runFor(1000)
    await expect.poll(() => countOf(s.fakeCalls, 'clear_clipboard')).toBe(1)

    await copy(s)
    await page.locator('.reset-button').click()
    await page.clock.resume()
    await drop(s)
    await encryptToResult(s)
    await copy(s)
    await page.locator('.tab-button[data-tab=decryption]').click()
    await freezeClock(page)
    await page.clock.runFor(300_000)
    expect(await countOf(s.fakeCalls, 'clear_clipboard')).toBe(1)
  })

  it('a refused copy falls back to the web clipboard; when that fails too, clipboardFailed and no countdown', async () => {
    const s = await openEncryption({ copy_to_clipboard: { $reject: 'pbcopy missing' } })
    const { page, context } = s
    await context.grantPermissions(['clipboard-read', 'clipboard-write'])
    await drop(s)
    await encryptToResult(s)
    await page.locator('.copy-button').click()
    await expect.poll(() => reportText(page)).toBe('Password copied to clipboard')
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(PASSWORD)
    expect(await page.locator('.countdown').count()).toBe(1)
    expect(s.consoleLines.some((l) => l.startsWith('Clipboard failed:'))).toBe(true)
    expect(s.consoleLines.some((l) => l.includes(PASSWORD))).toBe(false)

    await page.locator('.reset-button').click()
    await drop(s)
    await encryptToResult(s)
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('denied'))
    })
    await page.locator('.copy-button').click()
    await expect.poll(() => reportText(page)).toBe('Failed to copy to clipboard')
    expect(await page.locator('.countdown').count()).toBe(0)
  })

  it('a refused clear empties the web clipboard instead', async () => {
    const s = await resultWithClock({ clear_clipboard: { $reject: 'pbcopy missing' } })
    await s.context.grantPermissions(['clipboard-read', 'clipboard-write'])
    await s.page.evaluate(() => navigator.clipboard.writeText('something else'))
    await copy(s)
    await s.page.clock.runFor(120_000)
    await expect.poll(() => s.consoleLines.some((l) => l.startsWith('Failed to clear clipboard:'))).toBe(true)
    await s.page.clock.runFor(10)
    expect(await s.page.evaluate(() => navigator.clipboard.readText())).toBe('')
    expect(await reportText(s.page)).toBe('Password copied to clipboard')
  })
})

describe('encryption screen: sharing', () => {
  it('SMS: 5 characters keep Send disabled, 6 enable it; the number is normalised and sent with the language', async () => {
    const s = await openEncryption({}, { storage: { locale: 'fr' } })
    const { page } = s
    await drop(s)
    await encryptToResult(s)
    await page.locator('.sms-button').click()
    await page.locator('.phone-input').fill(' 0612 ')
    expect(await page.locator('.sms-send').isDisabled()).toBe(true)
    await page.locator('.phone-input').fill('061234')
    expect(await page.locator('.sms-send').isEnabled()).toBe(true)
    await page.locator('.phone-input').fill('06 12 34 56 78')
    // Opening the transfer form closes the SMS form, and back.
    await page.locator('.transfer-button').click()
    expect(await page.locator('.phone-input').count()).toBe(0)
    await page.locator('.sms-button').click()
    await s.screenshot('encryption-sms-form-fr')
    await page.locator('.sms-send').click()
    await expect.poll(() => page.locator('.sms-button.sent').count()).toBe(1)
    expect((await callsOf(s.fakeCalls, 'send_sms'))[0].args).toEqual({
      phoneNumber: '+33612345678',
      password: PASSWORD,
      language: 'fr',
    })
    expect(await page.locator('.sms-button').innerText()).toBe('SMS envoyé')
    expect(await reportShown(page)).toBe(0) // sending cleared the line and success adds nothing
    await page.locator('.sms-button').click()
    expect(await page.locator('.phone-input').count()).toBe(0)
  })

  it('SMS: a failure keeps the form for a retry; no credits disable the option', async () => {
    const s = await openEncryption({
      send_sms: { $sequence: [{ success: false, creditsRemaining: null, errorKey: 'BRENIK_ERROR_API_INVALID_PHONE_NUMBER' }, { $reject: 'x' }] },
    })
    const { page } = s
    await drop(s)
    await encryptToResult(s)
    await page.locator('.sms-button').click()
    await page.locator('.phone-input').fill('+44 20 7946 0000')
    await page.locator('.sms-send').click()
    await expect.poll(() => reportText(page)).toBe('Invalid phone number')
    expect(await page.locator('.sms-send').isEnabled()).toBe(true)
    expect((await callsOf(s.fakeCalls, 'send_sms'))[0].args.phoneNumber).toBe('+442079460000')
    await page.locator('.sms-send').click()
    await expect.poll(() => reportText(page)).toBe('An error occurred')
    expect(s.consoleLines.some((l) => l.startsWith('SMS failed:'))).toBe(true)

    const poor = await openEncryption({}, { fake: { replies: { ...encryptionReplies(), ...signedInReplies(sampleUser({ smsCredit: 0 })) } } })
    await drop(poor)
    await encryptToResult(poor)
    expect(await poor.page.locator('.sms-button').isDisabled()).toBe(true)
  })

  it('transfer: an at sign enables Send; the address goes trimmed with the output path', async () => {
    const s = await openEncryption({
      upload_file: { $sequence: [{ $reject: 'network' }, { success: true, transferId: 't', expiresAt: null, storageUsed: 1, errorKey: null }] },
    })
    const { page } = s
    await drop(s)
    await encryptToResult(s)
    await page.locator('.transfer-button').click()
    await page.locator('.email-input').fill('bob')
    expect(await page.locator('.transfer-send').isDisabled()).toBe(true)
    await page.locator('.email-input').fill('b@')
    expect(await page.locator('.transfer-send').isEnabled()).toBe(true)
    await page.locator('.email-input').fill('  bob@example.org ')
    await page.locator('.transfer-send').click()
    await expect.poll(() => reportText(page)).toBe('An error occurred')
    await page.locator('.transfer-send').click()
    await expect.poll(() => page.locator('.transfer-button.sent').count()).toBe(1)
    expect((await callsOf(s.fakeCalls, 'upload_file'))[1].args).toEqual({
      filePath: '/home/alice/docs/report.pdf.cry',
      recipientEmail: 'bob@example.org',
      language: 'en',
    })
    expect(await page.locator('.transfer-button').innerText()).toBe('File transferred')
    await s.screenshot('encryption-shared-en')
  })

  it('a drop while an SMS is sent is ignored; a reply for a result no longer shown is dropped', async () => {
    const s = await openEncryption()
    const { page } = s
    await drop(s)
    await encryptToResult(s)
    await hold(page, 'send_sms')
    await page.locator('.sms-button').click()
    await page.locator('.phone-input').fill('0612345678')
    await page.locator('.sms-send').click()
    await expect.poll(() => countOf(s.fakeCalls, 'send_sms')).toBe(1)
    await dropPaths(page, ['/home/alice/other.txt'])
    await page.waitForTimeout(50)
    expect(await page.locator('.password-text').count()).toBe(1)
    // The user moves on to another file before the reply arrives.
    await page.locator('.reset-button').click()
    await drop(s, '/home/alice/other.txt')
    await encryptToResult(s)
    await s.release('send_sms')
    await page.waitForTimeout(100)
    expect(await page.locator('.sms-button.sent').count()).toBe(0)
  })
})

describe('encryption screen: recipient selector', () => {
  async function openSelector(extra: Record<string, unknown> = {}) {
    const stored = settings({ encryptionMode: 'CERTIFICATE', allowEncryptionWithoutSenderCert: true })
    const s = await openEncryption({ get_settings: settingsReply(stored), 'dialog:open': '/home/alice/carol.pem', ...extra })
    await drop(s)
    await s.page.locator('.recipient-select').click()
    await expect.poll(() => s.page.locator('.certificate-selector .certificate-card').count()).toBe(1)
    return s
  }

  it('imports a certificate file, appends and selects it; cards carry no storage badge', async () => {
    const s = await openSelector()
    const { page } = s
    expect(await page.locator('.certificate-selector .modal-title').innerText()).toBe('Select recipient')
    expect(await page.locator('.certificate-selector .storage-badge').count()).toBe(0)
    expect(await page.locator('.certificate-selector .cert-name').innerText()).toBe('Bob Durand')
    expect(await page.locator('.certificate-selector .issuer').innerText()).toBe('Example Issuing CA, (FR)')
    await page.locator('.certificate-selector .import-button').click()
    await expect.poll(() => page.locator('.certificate-selector .certificate-card').count()).toBe(2)
    expect((await callsOf(s.fakeCalls, 'dialog:open'))[0].args).toEqual({
      filters: [{ name: 'Certificate', extensions: ['cer', 'crt', 'der', 'pem'] }],
    })
    expect((await callsOf(s.fakeCalls, 'import_certificate'))[0].args).toEqual({ filePath: '/home/alice/carol.pem' })
    expect(await page.locator('.certificate-selector .certificate-card.selected .cert-name').innerText()).toBe('Alice Martin')
    await s.screenshot('encryption-selector-en')
    await page.locator('.certificate-selector .save-button').click()
    expect(await page.locator('.recipient-name').innerText()).toBe('Alice Martin')
  })

  it.each([
    [{ success: false, certificate: null, errorKey: 'BRENIK_ERROR_CERTIFICATE_FORMAT' }, 'Invalid certificate format'],
    [{ success: false, certificate: null, errorKey: null }, 'Certificate import failed'],
    [{ $reject: 'shell closed' }, 'Certificate import failed'],
  ])('a failed import is shown in the selector and changes nothing (%#)', async (reply, text) => {
    const s = await openSelector({ import_certificate: reply })
    await s.page.locator('.certificate-selector .import-button').click()
    await expect.poll(() => s.page.locator('.certificate-selector .import-error').count()).toBe(1)
    expect(await s.page.locator('.certificate-selector .import-error').innerText()).toBe(text)
    expect(await s.page.locator('.certificate-selector .certificate-card').count()).toBe(1)
    expect(await s.page.locator('.certificate-selector .certificate-card.selected').count()).toBe(0)
  })

  it('a double click on Import opens one dialog and imports once', async () => {
    const s = await openSelector()
    const { page } = s
    await hold(page, 'dialog:open')
    await page.locator('.certificate-selector .import-button').dblclick()
    await page.waitForTimeout(100)
    expect(await countOf(s.fakeCalls, 'dialog:open')).toBe(1)
    await s.release('dialog:open')
    await expect.poll(() => page.locator('.certificate-selector .certificate-card').count()).toBe(2)
    await page.waitForTimeout(100)
    expect(await countOf(s.fakeCalls, 'import_certificate')).toBe(1)
  })

  it('a cancelled file dialog changes nothing', async () => {
    const s = await openSelector({ 'dialog:open': null })
    await s.page.locator('.certificate-selector .import-button').click()
    await s.page.waitForTimeout(50)
    expect(await countOf(s.fakeCalls, 'import_certificate')).toBe(0)
  })
})

describe('encryption screen in every language', () => {
  it.each(LOCALES)('%s', async (code) => {
    const stored = settings({ encryptionMode: 'CERTIFICATE', allowEncryptionWithoutSenderCert: false })
    const s = await openEncryption({ get_settings: settingsReply(stored), encrypt_file: encrypted() }, { storage: { locale: code } })
    const { page, screenshot } = s
    const noRawKeys = async () => {
      for (const text of await page.locator('.encryption-view').allInnerTexts()) {
        expect(text).not.toMatch(/\b(encryption|fileSelector|fileInfo|common|certificates)\.\w/)
      }
    }
    await noRawKeys()
    await screenshot(`encryption-chooser-${code}`)
    await drop(s)
    await noRawKeys()
    await screenshot(`encryption-certificate-required-${code}`)
    await page.locator('.recipient-select').click()
    await expect.poll(() => page.locator('.certificate-selector .certificate-card').count()).toBe(1)
    await screenshot(`encryption-selector-${code}`)
    await page.locator('.certificate-selector .cancel-button').click()
    await page.locator('.mode-switch').click()
    await hold(page, 'encrypt_file')
    await encryptButton(page).click()
    await expect.poll(() => page.locator('.progress').count()).toBe(1)
    await page.waitForTimeout(700)
    await noRawKeys()
    await screenshot(`encryption-running-${code}`)
    await s.release('encrypt_file')
    await expect.poll(() => page.locator('.password-text').count()).toBe(1)
    await page.locator('.copy-button').click()
    await expect.poll(() => page.locator('.countdown').count()).toBe(1)
    await page.locator('.sms-button').click()
    await page.waitForTimeout(1100)
    await noRawKeys()
    await screenshot(`encryption-result-${code}`)
    await page.locator('.transfer-button').click()
    await page.locator('.email-input').fill('bob@example.org')
    await page.locator('.transfer-send').click()
    await expect.poll(() => page.locator('.transfer-button.sent').count()).toBe(1)
    await screenshot(`encryption-transferred-${code}`)
  })
})
