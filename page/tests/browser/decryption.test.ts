import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { signedInReplies } from '../fake/fakeProgram'
import type { Reply } from '../fake/fakeProgram'
import { useHarness } from './harness'
import type { Session } from './harness'
import { decrypted, fileInfo } from './decryptionFixtures'
import { argsOf, callsOf, drop, emit, pendingCount, reportText, setReply, showTab, tabs, waitForCalls } from './steps'

const harness = useHarness()
let session: Session | null = null

const failed = (errorKey: string | null) => ({
  success: false,
  outputPath: '',
  fileName: null,
  errorKey,
  errorMessage: 'failure',
})

const CERT_SETTINGS = {
  success: true,
  settings: { myIdSerialNumber: '0A1B', myIdCommonName: 'Alice Example' },
  errorKey: null,
}

/** Opens the page on the decryption tab, signed out unless signed-in replies are given. */
async function openDecryption(replies: Record<string, Reply> = {}, signedIn = false, held: string[] = []) {
  const base = signedIn ? signedInReplies() : {}
  session = await harness.open({ fake: { replies: { get_file_info: fileInfo(), ...base, ...replies } } })
  await showTab(session, 'decryption', signedIn ? 'encryption' : 'account')
  await session.page.locator('.file-selector').waitFor()
  // What the screen shown at start made (the encryption tab reads the settings too) is not this screen's.
  for (const name of held) {
    await session.page.evaluate((n) => (window as unknown as { __fake: { hold: (n: string) => void } }).__fake.hold(n), name)
  }
  settingsReadsAtStart = (await argsOf(session, 'get_settings')).length
  return session
}
let settingsReadsAtStart = 0

const decryptButton = (page: Page) => page.locator('.decrypt-button')
const field = (page: Page) => page.locator('.decryption-panel .password-control')
const progressValue = (page: Page) => page.locator('.progress-value').innerText()

async function chooseByDrop(s: Session, ...paths: string[]) {
  await drop(s.page, ...paths)
  await waitForCalls(s, 'get_file_info')
  await s.page.locator('.file-info').waitFor()
}

describe('decryption with a password', () => {
  it('drop, description, decryption and reveal, with the exact command arguments', async () => {
    const s = await openDecryption({ decrypt_file: decrypted() })
    const { page } = s
    await emit(page, 'drag-over', { position: { x: 5, y: 5 } })
    await expect.poll(() => page.locator('.file-selector.dragging').count()).toBe(1)
    await s.screenshot('decryption-dragging-en')

    // Only the first of several dropped files is taken.
    await chooseByDrop(s, '/home/u/docs/report.pdf.cry', '/home/u/other.cry')
    expect(await argsOf(s, 'get_file_info')).toEqual([{ filePath: '/home/u/docs/report.pdf.cry' }])
    expect(await page.locator('.file-info-name').innerText()).toBe('report.pdf')
    expect(await page.locator('.file-info-folder').innerText()).toBe('/home/u/docs')
    const items = await page
      .locator('.file-info-item')
      .evaluateAll((els) => els.map((e) => [e.getAttribute('data-item'), e.querySelector('.file-info-value')!.textContent]))
    expect(items).toEqual([
      ['encryption', 'AES-GCM-256'],
      ['kdf', 'PBKDF2 (1M rounds)'],
      ['mode', 'Password'],
      ['size', '1.54 MB'],
    ])
    expect(await decryptButton(page).isDisabled()).toBe(true)
    await s.screenshot('decryption-file-en')

    // A drop while a file is chosen is ignored.
    await drop(page, '/elsewhere/x.cry')
    await page.waitForTimeout(50)
    expect(await callsOf(s, 'get_file_info')).toHaveLength(1)

    // The password is sent as typed, spaces included.
    await field(page).fill('  ')
    expect(await decryptButton(page).isEnabled()).toBe(true)
    await decryptButton(page).click()
    await expect.poll(() => page.locator('.reveal-button').count()).toBe(1)
    expect(await argsOf(s, 'decrypt_file')).toEqual([
      { filePath: '/home/u/docs/report.pdf.cry', password: '  ', outputPath: null },
    ])
    expect(await reportText(page)).toBe('File decrypted successfully')
    expect(await page.locator('.password-input').count()).toBe(0)
    expect(await page.locator('.progress').count()).toBe(0)
    // The output path serves only "Show File".
    expect(await page.locator('.decryption-panel').innerText()).not.toContain('/home/u/docs/report.pdf\n')
    await s.screenshot('decryption-done-en')

    await page.locator('.reveal-button').click()
    await waitForCalls(s, 'opener:reveal_item_in_dir')
    expect(await argsOf(s, 'opener:reveal_item_in_dir')).toEqual([{ path: '/home/u/docs/report.pdf' }])

    await page.locator('.another-button').click()
    await page.locator('.file-selector').waitFor()
    expect(await reportText(page)).toBe('')
  })

  it('the bar climbs from 10 to 50 in steps of 5 every 100 ms, waits, and the controls are locked', async () => {
    const s = await openDecryption({ decrypt_file: decrypted() }, false, ['decrypt_file'])
    const { page } = s
    await chooseByDrop(s, '/d/a.cry')
    await field(page).fill('secret')
    // A paused clock: timers run only when the test moves the time on.
    await page.clock.install()
    await page.clock.pauseAt(Date.now() + 60_000)
    await decryptButton(page).click()
    await waitForCalls(s, 'decrypt_file')
    expect(await progressValue(page)).toBe('10%')
    expect(await page.locator('.progress-status').innerText()).toBe('Deriving key...')
    // The line follows a change of language made while it runs.
    await page.locator('.language-select').selectOption('de')
    expect(await page.locator('.progress-status').innerText()).toBe('Schlüssel wird abgeleitet...')
    await page.locator('.language-select').selectOption('en')
    expect(await page.locator('.progress-status').innerText()).toBe('Deriving key...')
    expect(await decryptButton(page).innerText()).toBe('Decrypting...')
    for (const expected of ['15%', '20%', '25%', '30%', '35%', '40%', '45%', '50%']) {
      await page.clock.runFor(100)
      expect(await progressValue(page)).toBe(expected)
    }
    await page.clock.runFor(1000)
    expect(await progressValue(page)).toBe('50%')
    expect(await decryptButton(page).isDisabled()).toBe(true)
    expect(await page.locator('.cancel-button').isDisabled()).toBe(true)
    expect(await field(page).isDisabled()).toBe(true)
    await s.screenshot('decryption-progress-en')

    await s.release('decrypt_file')
    await page.clock.runFor(10)
    await expect.poll(() => page.locator('.another-button').count()).toBe(1)
    // The timer is stopped with the call.
    expect(await page.evaluate(() => document.querySelectorAll('.progress').length)).toBe(0)
  })

  it.each([
    ['a reply with a key', failed('BRENIK_ERROR_INVALID_PASSWORD'), 'Invalid password', null],
    ['a streamed document with a wrong password', failed('BRENIK_ERROR_DECRYPT_CONTENT'), 'Decryption failed', null],
    ['a reply without a key', failed(null), 'Decryption failed', null],
    ['a reply with an empty key', failed(''), 'Decryption failed', null],
    ['a rejected call', { $reject: 'bridge gone' }, 'Decryption failed', 'Decryption failed:'],
  ])('%s: error shown, password cleared, file kept', async (_, reply, shown, consoleLine) => {
    const s = await openDecryption({ decrypt_file: reply })
    const { page } = s
    await chooseByDrop(s, '/d/a.cry')
    await field(page).fill('wrong')
    await decryptButton(page).click()
    await expect.poll(() => reportText(page)).toBe(shown)
    expect(await field(page).inputValue()).toBe('')
    expect(await decryptButton(page).isDisabled()).toBe(true)
    expect(await page.locator('.file-info').count()).toBe(1)
    if (consoleLine) expect(s.consoleLines.some((l) => l.startsWith(consoleLine))).toBe(true)
    if (shown === 'Invalid password') await s.screenshot('decryption-wrong-password-en')
  })

  it('a file whose description cannot be read: error, no card, Cancel leads back', async () => {
    const s = await openDecryption({ get_file_info: { $reject: 'Failed to parse .cry file: bad' } })
    const { page } = s
    await drop(page, 'notes.txt')
    await expect.poll(() => reportText(page)).toBe('Failed to read file')
    expect(await page.locator('.file-info').count()).toBe(0)
    expect(await decryptButton(page).isDisabled()).toBe(true)
    expect(s.consoleLines.some((l) => l.startsWith('Failed to read file info:'))).toBe(true)
    await page.locator('.cancel-button').click()
    await page.locator('.file-selector').waitFor()
    expect(await reportText(page)).toBe('')
  })

  it('the dialog offers documents only; a cancelled dialog changes nothing', async () => {
    const s = await openDecryption()
    const { page } = s
    await page.locator('.file-selector-button').click()
    await waitForCalls(s, 'dialog:open')
    await page.waitForTimeout(50)
    expect(await argsOf(s, 'dialog:open')).toEqual([
      { multiple: false, filters: [{ name: 'Brenik Files', extensions: ['cry', 'zip'] }] },
    ])
    expect(await page.locator('.file-selector').count()).toBe(1)
    expect(await callsOf(s, 'get_file_info')).toHaveLength(0)

    // A path without a folder: no folder row.
    await setReply(page, 'dialog:open', 'bundle.zip')
    await page.locator('.file-selector-button').click()
    await page.locator('.file-info').waitFor()
    expect(await argsOf(s, 'get_file_info')).toEqual([{ filePath: 'bundle.zip' }])
    expect(await page.locator('.file-info-folder').count()).toBe(0)
  })

  it('a double click on Browse opens one dialog, and the next click after it closes opens another', async () => {
    const s = await openDecryption()
    const { page } = s
    await page.evaluate(() => (window as unknown as { __fake: { hold: (n: string) => void } }).__fake.hold('dialog:open'))
    await page.locator('.file-selector-button').dblclick()
    await page.locator('.file-selector-button').click()
    await page.waitForTimeout(100)
    expect(await pendingCount(page, 'dialog:open')).toBe(1)
    await s.release('dialog:open', '/home/u/one.cry')
    await page.locator('.file-info').waitFor()
    expect(await argsOf(s, 'get_file_info')).toEqual([{ filePath: '/home/u/one.cry' }])
    await page.locator('.cancel-button').click()
    await page.locator('.file-selector-button').click()
    await expect.poll(async () => (await callsOf(s, 'dialog:open')).length).toBe(2)
  })

  it('unknown mode and streamed documents', async () => {
    const s = await openDecryption({ get_file_info: fileInfo({ encryptionMode: 'OTHER', cipherAlgo: 'XYZ' }) })
    const { page } = s
    await chooseByDrop(s, '/d/a.cry')
    expect(await page.locator('[data-item=mode] .file-info-value').innerText()).toBe('Certificate')
    expect(await page.locator('.mode-certificate').count()).toBe(0)
    expect(await page.locator('[data-item=kdf]').count()).toBe(0)
    expect(await page.locator('[data-item=encryption] .file-info-value').innerText()).toBe('XYZ')
    expect(await page.locator('.password-input, .mode-notice').count()).toBe(0)
    expect(await decryptButton(page).isDisabled()).toBe(true)

    await page.locator('.cancel-button').click()
    await setReply(page, 'get_file_info', fileInfo({ isStreaming: true, chunkCount: 3, kdfAlgo: 'ARGON2id', cipherAlgo: 'CHACHA20-POLY1305' }))
    await drop(page, '/d/b.cry')
    await page.locator('[data-item=streaming]').waitFor()
    expect(await page.locator('[data-item=streaming] .file-info-value').textContent()).toBe('Yes (3 chunks) ')
    expect(await page.locator('[data-item=kdf] .file-info-value').innerText()).toBe('Argon2id')
    expect(await page.locator('[data-item=encryption] .file-info-value').innerText()).toBe('ChaCha20-Poly1305')
  })
})

describe('decryption with certificates', () => {
  const certFile = fileInfo({ encryptionMode: 'CERTIFICATE', kdfAlgo: null, supportsCertificate: true })

  it.each([
    {
      name: 'the preferred identity opens the file',
      replies: { get_settings: CERT_SETTINGS, decrypt_file_with_certificate: decrypted() },
      preferred: true,
      any: false,
      shown: 'File decrypted successfully',
    },
    {
      name: 'the preferred identity fails with its own key, every identity is tried',
      replies: {
        get_settings: CERT_SETTINGS,
        decrypt_file_with_certificate: failed('noIdentityFound'),
        decrypt_file_with_any_certificate: decrypted(),
      },
      preferred: true,
      any: true,
      shown: 'File decrypted successfully',
    },
    {
      name: 'the preferred identity is rejected, the fallback fails with its key',
      replies: {
        get_settings: CERT_SETTINGS,
        decrypt_file_with_certificate: { $reject: 'main thread gone' },
        decrypt_file_with_any_certificate: failed('BRENIK_ERROR_NOT_AUTHORIZED_TO_DECRYPT'),
      },
      preferred: true,
      any: true,
      shown: 'Not authorized to decrypt this file',
    },
    {
      name: 'no identity in the settings, the fallback fails without a key',
      replies: {
        get_settings: { success: true, settings: { myIdSerialNumber: '0A1B', myIdCommonName: '' }, errorKey: null },
        decrypt_file_with_any_certificate: failed(null),
      },
      preferred: false,
      any: true,
      shown: 'Decryption failed with available identities',
    },
    {
      name: 'settings rejected, the fallback is rejected',
      replies: {
        get_settings: { $reject: 'no settings' },
        decrypt_file_with_any_certificate: { $reject: 'gone' },
      },
      preferred: false,
      any: true,
      shown: 'Decryption failed with available identities',
    },
  ])('$name', async ({ replies, preferred, any, shown }) => {
    const s = await openDecryption({ get_file_info: certFile, ...replies }, true)
    const { page } = s
    await chooseByDrop(s, '/d/c.cry')
    expect(await page.locator('.certificate-mode-info').innerText()).toBe('Certificate')
    await decryptButton(page).click()
    await expect.poll(() => reportText(page)).toBe(shown)
    expect((await argsOf(s, 'get_settings')).slice(settingsReadsAtStart)).toEqual([{}])
    expect(await argsOf(s, 'decrypt_file_with_certificate')).toEqual(
      preferred
        ? [
            {
              filePath: '/d/c.cry',
              certificateSerialNumber: '0A1B',
              certificateCommonName: 'Alice Example',
              certificatePassword: null,
              outputPath: null,
            },
          ]
        : [],
    )
    expect(await argsOf(s, 'decrypt_file_with_any_certificate')).toEqual(
      any ? [{ filePath: '/d/c.cry', p12Password: null, outputPath: null }] : [],
    )
    expect(await callsOf(s, 'decrypt_file')).toEqual([])
  })

  it('the progress takes 10, 20, 40 with their status texts', async () => {
    const s = await openDecryption(
      { get_file_info: certFile, get_settings: CERT_SETTINGS, decrypt_file_with_certificate: failed('x'), decrypt_file_with_any_certificate: decrypted() },
      true,
      ['get_settings', 'decrypt_file_with_certificate', 'decrypt_file_with_any_certificate'],
    )
    const { page } = s
    await chooseByDrop(s, '/d/c.cry')
    await decryptButton(page).click()
    const seen: string[] = []
    for (const name of ['get_settings', 'decrypt_file_with_certificate', 'decrypt_file_with_any_certificate']) {
      await expect.poll(() => pendingCount(page, name)).toBe(1)
      seen.push(`${await progressValue(page)} ${await page.locator('.progress-status').innerText()}`)
      if (name === 'decrypt_file_with_certificate') await s.screenshot('decryption-certificate-progress-en')
      await s.release(name)
    }
    expect(seen).toEqual(['10% Trying certificate...', '20% Trying certificate...', '40% Searching for matching certificate...'])
    await expect.poll(() => page.locator('.another-button').count()).toBe(1)
  })

  it('signed out: the blocked notice and no way to start; signing out turns the notice at once', async () => {
    const s = await openDecryption({ get_file_info: certFile }, true)
    const { page } = s
    await chooseByDrop(s, '/d/c.cry')
    expect(await page.locator('.certificate-mode-info').count()).toBe(1)
    expect(await decryptButton(page).isEnabled()).toBe(true)
    await s.screenshot('decryption-certificate-en')
    await page.locator('.logout-btn').click()
    await expect.poll(() => tabs(page)).toEqual(['decryption', 'account'])
    expect(await page.locator('.certificate-mode-blocked').innerText()).toBe(
      'Certificate decryption requires a Vantorel Radir account.',
    )
    expect(await page.locator('.certificate-mode-info').count()).toBe(0)
    expect(await decryptButton(page).isDisabled()).toBe(true)
    await s.screenshot('decryption-certificate-blocked-en')
  })
})

describe('decryption screen lifecycle and hostile input', () => {
  it('window listeners are removed when the tab is left and made anew when it is shown', async () => {
    session = await harness.open({ fake: { replies: { get_file_info: fileInfo() } } })
    const s = session
    const { page } = s
    // Count the shell-event listeners the page holds on window.
    await page.evaluate(() => {
      const live = new Map<string, number>()
      const w = window as unknown as { __live: Map<string, number> }
      w.__live = live
      const add = window.addEventListener.bind(window)
      const remove = window.removeEventListener.bind(window)
      window.addEventListener = ((type: string, ...rest: unknown[]) => {
        if (type.startsWith('brenik:')) live.set(type, (live.get(type) ?? 0) + 1)
        return (add as (...a: unknown[]) => void)(type, ...rest)
      }) as typeof window.addEventListener
      window.removeEventListener = ((type: string, ...rest: unknown[]) => {
        if (type.startsWith('brenik:')) live.set(type, (live.get(type) ?? 0) - 1)
        return (remove as (...a: unknown[]) => void)(type, ...rest)
      }) as typeof window.removeEventListener
    })
    const live = () =>
      page.evaluate(() => Object.fromEntries((window as unknown as { __live: Map<string, number> }).__live))
    await showTab(s, 'decryption', 'account')
    await expect
      .poll(live)
      .toEqual({ 'brenik:drag-drop': 1, 'brenik:drag-over': 1, 'brenik:drag-leave': 1 })
    await page.locator('.tab-button[data-tab=account]').click()
    await expect.poll(live).toEqual({ 'brenik:drag-drop': 0, 'brenik:drag-over': 0, 'brenik:drag-leave': 0 })
    await drop(page, '/d/late.cry')
    await page.waitForTimeout(50)
    expect(await callsOf(s, 'get_file_info')).toEqual([])

    await page.locator('.tab-button[data-tab=decryption]').click()
    await expect
      .poll(live)
      .toEqual({ 'brenik:drag-drop': 1, 'brenik:drag-over': 1, 'brenik:drag-leave': 1 })
    // Choosing a file removes the drop zone and with it the listeners.
    await chooseByDrop(s, '/d/a.cry')
    await expect.poll(live).toEqual({ 'brenik:drag-drop': 0, 'brenik:drag-over': 0, 'brenik:drag-leave': 0 })
  })

  it('markup in a file name and folder is shown as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b>'
    const s = await openDecryption({ get_file_info: fileInfo({ fileName: evil, cipherAlgo: '<i>algo</i>', kdfAlgo: '<u>k</u>' }) })
    const { page } = s
    await chooseByDrop(s, `/tmp/<script>alert(1)<\/script>/${evil}.cry`)
    expect(await page.locator('.file-info-name').textContent()).toBe(evil)
    expect(await page.locator('.file-info-folder').textContent()).toBe('/tmp/<script>alert(1)</script>/<img src=x onerror="window.__pwned=1"><b>bold<')
    expect(await page.locator('[data-item=encryption] .file-info-value').textContent()).toBe('<i>algo</i>')
    expect(await page.locator('[data-item=kdf] .file-info-value').textContent()).toBe('<u>k</u>')
    expect(await page.locator('.file-info img, .file-info b, .file-info i, .file-info script').count()).toBe(0)
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined()
  })

  it('a decryption still running when the tab is left reports its outcome', async () => {
    const s = await openDecryption({ decrypt_file: decrypted() }, false, ['decrypt_file'])
    const { page } = s
    await chooseByDrop(s, '/d/a.cry')
    await field(page).fill('pw')
    await decryptButton(page).click()
    await waitForCalls(s, 'decrypt_file')
    await page.locator('.tab-button[data-tab=account]').click()
    await s.release('decrypt_file')
    await expect.poll(() => reportText(page)).toBe('File decrypted successfully')
    await page.locator('.tab-button[data-tab=decryption]').click()
    expect(await page.locator('.file-selector').count()).toBe(1)
  })
})
