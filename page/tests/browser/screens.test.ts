// Pictures of every state of the decryption and account screens in every language, for a person to look at.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { sampleUser, signedInReplies } from '../fake/fakeProgram'
import { Harness } from './harness'
import { activeTab, drop, hold, setReply, waitForCalls } from './steps'

const harness = new Harness()
beforeAll(() => harness.start())
afterAll(() => harness.stop())

const LANGUAGES = ['en', 'fr', 'de', 'nl', 'es', 'pt', 'it']

const info = (overrides: Record<string, unknown> = {}) => ({
  version: '4',
  cipherAlgo: 'AES-GCM_AAD_256',
  encryptionMode: 'PASSWORD',
  kdfAlgo: 'PBKDF2',
  fileName: 'Quarterly financial statement with appendices 2026.pdf',
  isStreaming: true,
  chunkCount: 12,
  encryptedSize: 12_582_912,
  supportsCertificate: false,
  ...overrides,
})

const transfers = [
  ['1', 'available', true, 'contract-final-signed-version.pdf.cry'],
  ['2', 'downloaded', true, 'photos.zip'],
  ['3', 'expired', true, ''],
  ['4', 'downloadedAndDeleted', false, 'old-notes.txt.cry'],
  ['5', 'deleted', false, 'draft.docx.cry'],
].map(([id, status, isPresent, name]) => ({
  id,
  recipientEmail: `recipient.with.a.long.address${id}@example.org`,
  originalFilename: name,
  expiresAt: '2026-12-20T10:00:00Z',
  downloadedAt: null,
  fileDeletedAt: null,
  status,
  isPresent,
  isActive: isPresent,
}))

describe('screens in every language', () => {
  it.each(LANGUAGES)('decryption screen in %s', async (code) => {
    const s = await harness.open({
      storage: { locale: code },
      fake: {
        replies: {
          get_file_info: info(),
          decrypt_file: { success: true, outputPath: '/home/u/out.pdf', fileName: 'out.pdf', errorKey: null, errorMessage: null },
        },
      },
    })
    const { page } = s
    await waitForCalls(s, 'get_stored_credentials')
    await page.locator('.tab-button[data-tab=decryption]').click()
    await page.locator('.file-selector').waitFor()
    await s.screenshot(`lang-${code}-01-drop-zone`)

    await drop(page, '/home/user/Documents/Finance/2026/Quarterly financial statement with appendices 2026.pdf.cry')
    await page.locator('.file-info').waitFor()
    await page.locator('.password-control').fill('correct horse')
    await s.screenshot(`lang-${code}-02-file-password`)

    await hold(page, 'decrypt_file')
    await page.locator('.decrypt-button').click()
    await waitForCalls(s, 'decrypt_file')
    await page.waitForTimeout(500)
    await s.screenshot(`lang-${code}-03-decrypting`)
    await s.release('decrypt_file')
    await page.locator('.reveal-button').waitFor()
    await s.screenshot(`lang-${code}-04-done`)

    await page.locator('.another-button').click()
    await setReply(page, 'get_file_info', info({ encryptionMode: 'CERTIFICATE', kdfAlgo: null, isStreaming: false, fileName: 'payroll.xlsx' }))
    await drop(page, 'payroll.xlsx.cry')
    await page.locator('.certificate-mode-blocked').waitFor()
    await s.screenshot(`lang-${code}-05-certificate-blocked`)

    await page.locator('.cancel-button').click()
    await setReply(page, 'get_file_info', { $reject: 'Invalid ZIP file' })
    await drop(page, '/tmp/broken.zip')
    await page.locator('.report-message').waitFor()
    await s.screenshot(`lang-${code}-06-unreadable`)
    expect(s.consoleLines.filter((l) => l.startsWith('pageerror'))).toEqual([])
  })

  it.each(LANGUAGES)('account forms in %s', async (code) => {
    const s = await harness.open({
      storage: { locale: code },
      fake: {
        replies: {
          get_stored_credentials_with_password: { success: true, hasCredentials: true, email: 'maximilian.mustermann@example.org', password: 'pw', errorKey: null },
          login: { success: false, user: null, errorKey: 'BRENIK_ERROR_API_EMAIL_NOT_VERIFIED' },
          login_and_save: { success: false, user: null, errorKey: 'BRENIK_ERROR_API_EMAIL_NOT_VERIFIED' },
          forgot_password: { success: true, errorKey: null },
        },
      },
    })
    const { page } = s
    await page.locator('.login-form').waitFor()
    await waitForCalls(s, 'get_stored_credentials_with_password')
    await page.waitForTimeout(100)
    await s.screenshot(`lang-${code}-10-login`)
    await page.locator('.account-panel button[type=submit]').click()
    await page.locator('.report-message').waitFor()
    await s.screenshot(`lang-${code}-11-login-error`)

    await page.locator('.create-link').click()
    await page.locator('#create-username').fill('maximilian')
    await page.locator('.confirm-password .password-control').fill('x')
    await s.screenshot(`lang-${code}-12-create`)

    await page.locator('.login-link').click()
    await page.locator('.forgot-link').click()
    await s.screenshot(`lang-${code}-13-forgot-email`)
    await page.locator('#forgot-email').fill('max@example.org')
    await page.locator('.account-panel button[type=submit]').click()
    await page.locator('[data-step=code]').waitFor()
    await s.screenshot(`lang-${code}-14-forgot-code`)
  })

  it.each(LANGUAGES)('profile in %s', async (code) => {
    const user = sampleUser({
      username: 'maximilian.mustermann',
      email: 'maximilian.mustermann@example.org',
      smsCredit: 2,
      storagePlan: 'giga_year',
      storagePlanExpiry: '2026-12-21T10:00:00Z',
      storageUsed: 123_456_789,
    })
    const s = await harness.open({
      storage: { locale: code },
      fake: { replies: { ...signedInReplies(user), get_transfer_history: { success: true, transfers, storageUsed: 123_456_789, errorKey: null } } },
    })
    const { page } = s
    await page.clock.setFixedTime(new Date('2026-12-17T12:00:00Z'))
    await expect.poll(() => activeTab(page)).toBe('encryption')
    await page.locator('.tab-button[data-tab=account]').click()
    await page.locator('.account-profile').waitFor()
    await page.waitForTimeout(300)
    await s.screenshot(`lang-${code}-20-profile`)
    await page.locator('.transfer-list').evaluate((e) => e.scrollTo(0, 1000))
    await page.locator('[data-id="1"] .transfer-delete').click()
    await s.screenshot(`lang-${code}-21-delete-dialog`)
    await page.locator('.confirm-cancel').click()
    await page.locator('.profile-change-password').click()
    await page.locator('.new-password .password-control').fill('new password')
    await page.locator('.confirm-password .password-control').fill('new pass')
    await s.screenshot(`lang-${code}-22-change-password`)
  })
})
