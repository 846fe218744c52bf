// The page without a mouse: dialogs hold the focus and close on Escape, cards answer Enter and Space,
// focus lands somewhere useful after a failure, and every control has a name.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { signedInReplies } from '../fake/fakeProgram'
import { accessibilityFindings } from './accessibility'
import { fileInfo } from './decryptionFixtures'
import { useHarness } from './harness'
import { hold, showTab, transfer, waitForCalls } from './steps'
import { BOB, certificate, countOf, listReply, openTab, settings, settingsReply, vaultReplies } from './vaultFixtures'

const harness = useHarness()

/** Whether the element `selector` names is the one that has the focus. */
const hasFocus = (page: Page, selector: string) =>
  page.locator(selector).evaluate((element) => element === document.activeElement)

/** The classes of the focused element, or "BODY" when focus has fallen to the page. */
const focusedElement = (page: Page) =>
  page.evaluate(() => (document.activeElement === document.body ? 'BODY' : (document.activeElement?.className ?? '')))

/** Presses Tab (or Shift+Tab) `times` times; after each press the focus must be inside `dialog`. */
async function tabAround(page: Page, dialog: string, times: number, key = 'Tab'): Promise<string[]> {
  const seen: string[] = []
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key)
    expect(await page.locator(dialog).evaluate((d) => d.contains(document.activeElement)), `${key} #${i + 1}`).toBe(true)
    seen.push(await focusedElement(page))
  }
  return seen
}

const P12_REFUSED = { success: false, certificate: null, errorKey: 'BRENIK_ERROR_CERTIFICATE_P12_PASSWORD' }
const imported = certificate({ serialNumber: '55', commonName: 'Imported One', id: 'imported' })

describe('dialogs from the keyboard', () => {
  it('certificate selector: focus inside, Tab and Shift+Tab stay inside, cards answer Enter and Space, Escape cancels', async () => {
    const { page, fakeCalls } = await openTab(harness, 'settings', {
      fake: { replies: vaultReplies({ list_identity_certificates: listReply([BOB, certificate()]) }) },
    })
    await page.locator('.no-identity').focus()
    await page.keyboard.press('Enter')
    const dialog = page.getByRole('dialog', { name: 'Select certificate' })
    await dialog.waitFor()
    expect(await dialog.getAttribute('aria-modal')).toBe('true')
    expect(await page.locator('.certificate-selector').evaluate((d) => d.contains(document.activeElement))).toBe(true)
    await expect.poll(() => page.locator('.certificate-selector .certificate-card').count()).toBe(2)

    // Two cards, import, cancel and save: seven presses go round once and come back inside.
    const forward = await tabAround(page, '.certificate-selector', 7)
    expect(forward.filter((c) => c.includes('certificate-card'))).toHaveLength(2)
    await tabAround(page, '.certificate-selector', 7, 'Shift+Tab')

    const cards = page.locator('.certificate-selector .certificate-card')
    await cards.nth(0).focus()
    await page.keyboard.press('Enter')
    expect(await cards.nth(0).getAttribute('aria-pressed')).toBe('true')
    await cards.nth(1).focus()
    await page.keyboard.press('Space')
    expect(await page.locator('.certificate-selector .certificate-card.selected .cert-name').allInnerTexts()).toEqual([
      'Alice Martin',
    ])
    expect(await cards.nth(0).getAttribute('aria-pressed')).toBe('false')
    expect(await accessibilityFindings(page)).toEqual([])

    await page.keyboard.press('Escape')
    expect(await page.locator('.certificate-selector').count()).toBe(0)
    expect(await countOf(fakeCalls, 'save_identity')).toBe(0)
    await expect.poll(() => hasFocus(page, '.no-identity')).toBe(true)
  })

  it('a choice saved from the keyboard leaves the focus on the identity card that replaced the button', async () => {
    const alice = certificate()
    const chosen = settings({ myIdSerialNumber: alice.serialNumber, myIdCommonName: alice.commonName })
    const { page } = await openTab(harness, 'settings', {
      fake: {
        replies: vaultReplies({ list_identity_certificates: listReply([alice]), save_identity: settingsReply(chosen) }),
      },
    })
    await page.locator('.no-identity').focus()
    await page.keyboard.press('Space')
    const card = page.locator('.certificate-selector .certificate-card')
    await card.focus()
    await page.keyboard.press('Enter')
    await page.locator('.certificate-selector .save-button').focus()
    await page.keyboard.press('Enter')
    await page.locator('.identity-card').waitFor()
    await expect.poll(() => hasFocus(page, '.identity-card')).toBe(true)

    // The card itself is a button of the keyboard: Tab reaches it, Enter and Space open the selector.
    for (const key of ['Enter', 'Space']) {
      await page.keyboard.press(key)
      await page.locator('.certificate-selector').waitFor()
      await page.keyboard.press('Escape')
      expect(await page.locator('.certificate-selector').count()).toBe(0)
      await expect.poll(() => hasFocus(page, '.identity-card')).toBe(true)
    }
    await page.locator('.crypto-section select').last().focus()
    await page.keyboard.press('Tab')
    expect(await hasFocus(page, '.identity-card')).toBe(true)
  })

  it('PKCS#12 password: Escape closes only it; a refused password gives the focus back to the field; a success to the import button', async () => {
    const { page, fakeCalls, release } = await openTab(harness, 'settings', {
      fake: {
        replies: vaultReplies({
          'dialog:open': '/home/alice/alice.p12',
          import_p12_certificate: { $sequence: [P12_REFUSED, { success: true, certificate: imported, errorKey: null }] },
        }),
      },
    })
    await page.locator('.no-identity').click()
    await page.locator('.certificate-selector .import-button').focus()
    await page.keyboard.press('Enter')
    const dialog = page.getByRole('dialog', { name: 'Enter P12 Password' })
    await dialog.waitFor()
    expect(await hasFocus(page, '.p12-password')).toBe(true)
    expect(await page.getByLabel('P12 password', { exact: true }).count()).toBe(1)
    await page.keyboard.press('Escape')
    expect(await page.locator('.password-dialog').count()).toBe(0)
    expect(await page.locator('.certificate-selector').count()).toBe(1)
    await expect.poll(() => hasFocus(page, '.certificate-selector .import-button')).toBe(true)

    await page.keyboard.press('Enter')
    await dialog.waitFor()
    await page.keyboard.type('wrong')
    // Field, cancel and import: the focus goes round inside the password dialog only.
    await tabAround(page, '.password-dialog', 4)
    await tabAround(page, '.password-dialog', 4, 'Shift+Tab')
    await page.locator('.p12-password').focus()
    await hold(page, 'import_p12_certificate')
    await page.keyboard.press('Enter')
    await expect.poll(() => countOf(fakeCalls, 'import_p12_certificate')).toBe(1)
    await release('import_p12_certificate')
    await page.locator('.p12-error').waitFor()
    await expect.poll(() => hasFocus(page, '.p12-password')).toBe(true)
    expect(await accessibilityFindings(page)).toEqual([])

    await page.keyboard.press('Enter')
    await expect.poll(() => page.locator('.password-dialog').count()).toBe(0)
    await expect.poll(() => hasFocus(page, '.certificate-selector .import-button')).toBe(true)
  })

  it('recipient selector: a recipient chosen from the keyboard leaves the focus on its remove button, and back', async () => {
    const { page } = await openTab(harness, 'encryption', {
      fake: {
        replies: vaultReplies({
          get_settings: settingsReply(settings({ encryptionMode: 'CERTIFICATE', myIdSerialNumber: '1', myIdCommonName: 'Me' })),
          list_certificates: listReply([BOB]),
          get_file_size: 10,
          'dialog:open': '/home/alice/notes.txt',
        }),
      },
    })
    await page.locator('.file-selector-button').click()
    await page.locator('.recipient-select').focus()
    await page.keyboard.press('Enter')
    const card = page.getByRole('dialog', { name: 'Select recipient' }).locator('.certificate-card')
    await card.focus()
    await page.keyboard.press('Space')
    await page.locator('.certificate-selector .save-button').focus()
    await page.keyboard.press('Enter')
    await page.locator('.recipient-name').waitFor()
    await expect.poll(() => hasFocus(page, '.recipient-remove')).toBe(true)
    await page.keyboard.press('Enter')
    await expect.poll(() => hasFocus(page, '.recipient-select')).toBe(true)
  })

  it('delete confirmation: focus inside, Tab stays inside, Escape cancels and gives the focus back to the row', async () => {
    const s = await harness.open({
      fake: {
        replies: { ...signedInReplies(), get_transfer_history: { success: true, transfers: [transfer('a')], storageUsed: 0, errorKey: null } },
      },
    })
    const { page } = s
    await showTab(s, 'account', 'encryption')
    await page.locator('[data-id=a] .transfer-delete').focus()
    await page.keyboard.press('Enter')
    const dialog = page.getByRole('dialog', { name: 'Delete file?' })
    await dialog.waitFor()
    expect(await dialog.getAttribute('aria-describedby')).toBeTruthy()
    expect(await page.locator('.confirm-dialog').evaluate((d) => d.contains(document.activeElement))).toBe(true)
    await tabAround(page, '.confirm-dialog', 3)
    await tabAround(page, '.confirm-dialog', 3, 'Shift+Tab')
    await page.keyboard.press('Escape')
    expect(await page.locator('.confirm-dialog').count()).toBe(0)
    expect(await countOf(s.fakeCalls, 'delete_file_transfer')).toBe(0)
    await expect.poll(() => hasFocus(page, '[data-id=a] .transfer-delete')).toBe(true)
  })
})

describe('focus after a failure, and names', () => {
  it('Enter in the decryption password decrypts; a refused password gives the focus back to the emptied field', async () => {
    const s = await harness.open({
      fake: {
        replies: {
          get_file_info: fileInfo(),
          'dialog:open': '/home/u/report.pdf.cry',
          decrypt_file: { success: false, outputPath: '', fileName: null, errorKey: 'BRENIK_ERROR_INVALID_PASSWORD', errorMessage: 'x' },
        },
      },
    })
    const { page } = s
    await showTab(s, 'decryption', 'account')
    await page.locator('.file-selector-button').click()
    const field = page.getByLabel('File password')
    await field.fill('not this one')
    await field.press('Enter')
    await waitForCalls(s, 'decrypt_file')
    await page.locator('.report-message').waitFor()
    await expect.poll(() => hasFocus(page, '.password-control')).toBe(true)
    expect(await field.inputValue()).toBe('')
  })

  it('a refused sign-in gives the focus to the password field, not to the page', async () => {
    const s = await harness.open({
      fake: {
        replies: {
          login: { success: false, user: null, errorKey: 'BRENIK_ERROR_API_INVALID_CREDENTIALS' },
          get_stored_credentials_with_password: { success: true, hasCredentials: false, email: null, password: null, errorKey: null },
        },
      },
    })
    const { page } = s
    await page.locator('.login-form').waitFor()
    await page.locator('#login-email').fill('alice@example.org')
    await page.locator('#login-password').fill('wrong')
    await page.locator('.account-panel button[type=submit]').focus()
    await page.keyboard.press('Enter')
    await page.locator('.report-message').waitFor()
    await expect.poll(() => hasFocus(page, '#login-password')).toBe(true)
  })

  it.each([
    ['en', 'Language', 'Phone number', "Recipient's email"],
    ['fr', 'Langue', 'Numéro de téléphone', 'E-mail du destinataire'],
  ])('in %s the language selector and the sharing fields are named, their placeholders kept', async (code, language, phone, email) => {
    const { page } = await openTab(harness, 'encryption', {
      storage: { locale: code },
      fake: {
        replies: vaultReplies({
          get_file_size: 10,
          'dialog:open': '/home/u/notes.txt',
          encrypt_file: { success: true, outputPath: '/home/u/notes.txt.cry', password: 'Abc-123-xyz', errorKey: null },
        }),
      },
    })
    expect(await page.getByRole('combobox', { name: language }).count()).toBe(1)
    await page.locator('.file-selector-button').click()
    await page.locator('.encrypt-button').click()
    await page.locator('.sms-button').click()
    expect(await page.getByLabel(phone).getAttribute('placeholder')).toMatch(/^\+/)
    await page.locator('.transfer-button').click()
    expect(await page.getByLabel(email).getAttribute('placeholder')).toContain('@')
  })
})

/** Shift+Tab as the desktop window's web view delivers it: no key name, only the physical key. */
function webViewShiftTab(page: Page): Promise<boolean> {
  return page.evaluate(() => {
    const target = document.activeElement ?? document.body
    const event = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true })
    target.dispatchEvent(event)
    return event.defaultPrevented
  })
}

/** Whether a control outside the dialogs can still take the focus. */
const focusable = (page: Page, selector: string) =>
  page.locator(selector).evaluate((element: HTMLElement) => {
    element.focus()
    return document.activeElement === element
  })

describe('errors inside a dialog', () => {
  /** Marks the dialog's live region now, so that it can be told apart from one made with its text. */
  const markRegion = (page: Page, dialog: string) =>
    page.locator(`${dialog} [role=alert]`).evaluate((region) => ((region as HTMLElement).dataset.before = 'yes'))
  const announced = (page: Page, dialog: string, error: string) =>
    page.locator(`${dialog} ${error}`).evaluate((e) => e.closest<HTMLElement>('[role=alert]')?.dataset.before ?? 'none')

  it('a list that cannot be read is announced from a live region the selector had before', async () => {
    const { page, release } = await openTab(harness, 'settings', {
      fake: { replies: vaultReplies({ list_identity_certificates: { success: false, certificates: [], errorKey: 'BRENIK_ERROR_NO' } }) },
    })
    await hold(page, 'list_identity_certificates')
    await page.locator('.no-identity').click()
    await page.locator('.certificate-selector .loading').waitFor()
    await markRegion(page, '.certificate-selector')
    await release('list_identity_certificates')
    await page.locator('.certificate-selector .load-error').waitFor()
    expect(await announced(page, '.certificate-selector', '.load-error')).toBe('yes')
  })

  it('a refused PKCS#12 password is announced in its dialog and describes the password field', async () => {
    const { page } = await openTab(harness, 'settings', {
      fake: { replies: vaultReplies({ 'dialog:open': '/home/alice/alice.p12', import_p12_certificate: P12_REFUSED }) },
    })
    await page.locator('.no-identity').click()
    await page.locator('.certificate-selector .import-button').click()
    await page.locator('.password-dialog').waitFor()
    await markRegion(page, '.password-dialog')
    await page.locator('.p12-password').fill('wrong')
    await page.keyboard.press('Enter')
    await page.locator('.p12-error').waitFor()
    expect(await announced(page, '.password-dialog', '.p12-error')).toBe('yes')
    const field = page.getByLabel('P12 password', { exact: true })
    expect(await field.getAttribute('aria-invalid')).toBe('true')
    const description = await field.evaluate((f) => document.getElementById(f.getAttribute('aria-describedby') ?? '')?.textContent)
    expect(description).toBe(await page.locator('.p12-error').textContent())
    expect(await accessibilityFindings(page)).toEqual([])
  })
})

describe('the keys and focus of the desktop window', () => {
  it('Shift+Tab without a key name goes round inside the delete confirmation, and the page behind is out of reach', async () => {
    const s = await harness.open({
      fake: {
        replies: { ...signedInReplies(), get_transfer_history: { success: true, transfers: [transfer('a')], storageUsed: 0, errorKey: null } },
      },
    })
    const { page } = s
    await showTab(s, 'account', 'encryption')
    await page.locator('[data-id=a] .transfer-delete').focus()
    await page.keyboard.press('Enter')
    await page.locator('.confirm-dialog').waitFor()
    const seen: string[] = []
    for (let i = 0; i < 4; i++) {
      expect(await webViewShiftTab(page), `Shift+Tab #${i + 1} handled`).toBe(true)
      expect(await page.locator('.confirm-dialog').evaluate((d) => d.contains(document.activeElement))).toBe(true)
      seen.push(await focusedElement(page))
    }
    // Backwards through its two buttons and round again.
    expect(new Set(seen).size).toBe(2)
    for (const behind of ['.logout-btn', '.tab-button[data-tab=settings]', '[data-id=a] .transfer-delete']) {
      expect(await focusable(page, behind), behind).toBe(false)
    }
    await page.keyboard.press('Escape')
    await expect.poll(() => hasFocus(page, '[data-id=a] .transfer-delete')).toBe(true)
    expect(await focusable(page, '.logout-btn')).toBe(true)
  })

  it('the certificate password over the certificate list: only the top dialog is in reach', async () => {
    const { page } = await openTab(harness, 'settings', {
      fake: { replies: vaultReplies({ 'dialog:open': '/home/alice/alice.p12', list_identity_certificates: listReply([BOB]) }) },
    })
    await page.locator('.no-identity').click()
    await page.locator('.certificate-selector .import-button').focus()
    await page.keyboard.press('Enter')
    await page.locator('.password-dialog').waitFor()
    for (let i = 0; i < 4; i++) {
      expect(await webViewShiftTab(page)).toBe(true)
      expect(await page.locator('.password-dialog').evaluate((d) => d.contains(document.activeElement))).toBe(true)
    }
    expect(await focusable(page, '.certificate-selector .certificate-card')).toBe(false)
    await page.keyboard.press('Escape')
    expect(await focusable(page, '.certificate-selector .certificate-card')).toBe(true)
    expect(await focusable(page, '.logout-btn')).toBe(false)
  })

  /** Chooses a file and encrypts it from the keyboard, on a program that answers `extra` too. */
  async function encryptFromKeyboard(extra: Record<string, unknown> = {}): Promise<Page> {
    const { page } = await openTab(harness, 'encryption', {
      fake: {
        replies: vaultReplies({
          get_file_size: 10,
          'dialog:open': '/home/u/notes.txt',
          encrypt_file: { success: true, outputPath: '/home/u/notes.txt.cry', password: 'Abc-123-xyz', errorKey: null },
          ...extra,
        }),
      },
    })
    await page.locator('.file-selector-button').focus()
    await page.keyboard.press('Enter')
    await expect.poll(() => hasFocus(page, '.encrypt-button')).toBe(true)
    await page.keyboard.press('Enter')
    return page
  }

  it('a keyboard encryption leaves the focus on Copy password; Encrypt another file on the file chooser', async () => {
    const page = await encryptFromKeyboard()
    await page.locator('.copy-button').waitFor()
    await expect.poll(() => hasFocus(page, '.copy-button')).toBe(true)
    await page.locator('.reset-button').focus()
    await page.keyboard.press('Enter')
    await expect.poll(() => hasFocus(page, '.file-selector-button')).toBe(true)
  })

  it('a keyboard decryption leaves the focus on Show file; Decrypt another file on the file chooser', async () => {
    const s = await harness.open({
      fake: {
        replies: {
          get_file_info: fileInfo(),
          'dialog:open': '/home/u/report.pdf.cry',
          decrypt_file: { success: true, outputPath: '/home/u/report.pdf', fileName: 'report.pdf', errorKey: null, errorMessage: null },
        },
      },
    })
    const { page } = s
    await showTab(s, 'decryption', 'account')
    await page.locator('.file-selector-button').focus()
    await page.keyboard.press('Enter')
    await expect.poll(() => hasFocus(page, '.password-control')).toBe(true)
    await page.keyboard.type('correct horse')
    await page.keyboard.press('Enter')
    await page.locator('.reveal-button').waitFor()
    await expect.poll(() => hasFocus(page, '.reveal-button')).toBe(true)
    await page.locator('.another-button').focus()
    await page.keyboard.press('Enter')
    await expect.poll(() => hasFocus(page, '.file-selector-button')).toBe(true)
  })

  it.each([
    ['SMS sent', '.sms-button', '.phone-input', '06 12 34 56 78'],
    ['File transferred', '.transfer-button', '.email-input', 'bob@example.org'],
  ])('%s from the keyboard leaves the focus on the button that now says so', async (_, button, field, typed) => {
    const page = await encryptFromKeyboard({
      send_sms: { success: true, creditsRemaining: 3, errorKey: null },
      upload_file: { success: true, transferId: 't1', expiresAt: null, storageUsed: 10, errorKey: null },
    })
    await page.locator(button).waitFor()
    await page.locator(button).focus()
    await page.keyboard.press('Enter')
    await page.locator(field).focus()
    await page.keyboard.type(typed)
    await page.keyboard.press('Enter')
    await page.locator(`${button}.sent`).waitFor()
    await expect.poll(() => hasFocus(page, button)).toBe(true)
  })

  it('the code sent for a password reset leaves the focus on the code field', async () => {
    const s = await harness.open({ fake: { replies: { forgot_password: { success: true, errorKey: null } } } })
    const { page } = s
    await page.locator('.forgot-link').click()
    await page.locator('#forgot-email').fill('dave@example.org')
    await page.keyboard.press('Enter')
    await page.locator('[data-step=code]').waitFor()
    await expect.poll(() => hasFocus(page, '#forgot-code')).toBe(true)
  })

  it('each screen has one top-level heading, which takes the focus when the screen changes under it', async () => {
    const s = await harness.open({
      fake: {
        replies: {
          ...signedInReplies(),
          get_transfer_history: { success: true, transfers: [], storageUsed: 0, errorKey: null },
          get_settings: settingsReply(),
          list_certificates: listReply([]),
        },
      },
    })
    const { page } = s
    await showTab(s, 'account', 'encryption')
    for (const tab of ['settings', 'encryption', 'decryption', 'account']) {
      await page.locator(`.tab-button[data-tab=${tab}]`).click()
      await expect.poll(() => page.locator('h1').allInnerTexts()).toHaveLength(1)
    }
    await page.locator('.account-profile').waitFor()
    // Signing out from the keyboard removes the button: the focus goes to the screen that follows.
    await page.locator('.logout-btn').focus()
    await page.keyboard.press('Enter')
    await page.locator('.login-form').waitFor()
    await expect.poll(() => focusedElement(page)).not.toBe('BODY')
    expect(await page.locator('h1').count()).toBe(1)
  })
})
