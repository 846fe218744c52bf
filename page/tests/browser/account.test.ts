import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { sampleUser, signedInReplies } from '../fake/fakeProgram'
import { useHarness } from './harness'
import type { OpenOptions, Session } from './harness'
import { activeTab, argsOf, callsOf, reportText, setReply, tabs, transfer, waitForCalls } from './steps'

const harness = useHarness()
let session: Session | null = null

const ok = { success: true, errorKey: null }
const refused = (errorKey: string | null) => ({ success: false, errorKey })
const remembered = (email: string | null, password: string | null) => ({
  success: true,
  hasCredentials: email !== null,
  email,
  password,
  errorKey: null,
})

const history = (transfers: unknown[], storageUsed = 0) => ({ success: true, transfers, storageUsed, errorKey: null })

async function openAccount(options: OpenOptions & { signedIn?: boolean } = {}) {
  session = await harness.open(options)
  const { page } = session
  if (options.signedIn) {
    await expect.poll(() => activeTab(page)).toBe('encryption')
    await page.locator('.tab-button[data-tab=account]').click()
    await page.locator('.account-profile').waitFor()
  } else {
    await page.locator('.login-form').waitFor()
  }
  return session
}

const emailField = (page: Page) => page.locator('.account-panel input[type=email]')
const passwordField = (page: Page, scope = '.account-panel') => page.locator(`${scope} .password-control`)
const checked = (page: Page, cls: string) => page.locator(`input.${cls}`).isChecked()
const submit = (page: Page) => page.locator('.account-panel button[type=submit]')

describe('sign-in form', () => {
  it.each<{
    name: string
    stored: Record<string, string>
    reply: unknown
    fields: string[]
    save: boolean
    auto: boolean
    cleared: boolean
  }>([
    {
      name: 'a remembered login fills the form and turns Save credentials on',
      stored: {},
      reply: remembered('rem@example.org', 'remembered pw'),
      fields: ['rem@example.org', 'remembered pw'],
      save: true,
      auto: false,
      cleared: false,
    },
    {
      name: 'no remembered login turns Save credentials and Auto login off and clears the store',
      stored: { saveCredentials: 'true', autoLogin: 'true' },
      reply: remembered(null, null),
      fields: ['', ''],
      save: false,
      auto: false,
      cleared: true,
    },
    {
      name: 'a remembered e-mail alone fills only the e-mail',
      stored: { saveCredentials: 'true' },
      reply: remembered('only@example.org', ''),
      fields: ['only@example.org', ''],
      save: true,
      auto: false,
      cleared: false,
    },
    {
      name: 'a rejected read changes nothing',
      stored: { saveCredentials: 'true', autoLogin: 'true' },
      reply: { $reject: 'keyring locked' },
      fields: ['', ''],
      save: true,
      auto: true,
      cleared: false,
    },
  ])('$name', async ({ stored, reply, fields, save, auto, cleared }) => {
    const s = await openAccount({ storage: stored, fake: { replies: { get_stored_credentials_with_password: reply } } })
    const { page } = s
    await waitForCalls(s, 'get_stored_credentials_with_password')
    await expect.poll(() => emailField(page).inputValue()).toBe(fields[0])
    await page.waitForTimeout(100)
    expect(await passwordField(page).inputValue()).toBe(fields[1])
    expect(await passwordField(page).getAttribute('type')).toBe('password')
    expect(await checked(page, 'save-credentials')).toBe(save)
    expect(await checked(page, 'auto-login')).toBe(auto)
    expect((await callsOf(s, 'clear_stored_credentials')).length > 0).toBe(cleared)
    expect(await page.evaluate(() => localStorage.getItem('saveCredentials'))).toBe(String(save))
  })

  it('signs in with Save credentials through login_and_save, shows the profile; unticking forgets at once', async () => {
    const user = sampleUser()
    const s = await openAccount({
      fake: {
        replies: {
          get_stored_credentials_with_password: remembered(user.email, 'pw one'),
          login_and_save: { success: true, user, errorKey: null },
        },
      },
    })
    const { page } = s
    await expect.poll(() => emailField(page).inputValue()).toBe(user.email)
    await page.locator('.password-toggle').click()
    expect(await passwordField(page).getAttribute('type')).toBe('text')
    expect(await page.locator('.password-toggle').getAttribute('aria-label')).toBe('Hide password')
    await s.screenshot('account-login-en')
    await submit(page).click()
    await page.locator('.account-profile').waitFor()
    expect(await argsOf(s, 'login_and_save')).toEqual([{ email: user.email, password: 'pw one' }])
    expect(await tabs(page)).toEqual(['settings', 'encryption', 'decryption', 'account'])
    expect(await reportText(page)).toBe('')

    // Signing out from the header leads back to the sign-in form.
    await page.locator('.logout-btn').click()
    await page.locator('.login-form').waitFor()
    await expect.poll(() => emailField(page).inputValue()).toBe(user.email)
    const before = (await callsOf(s, 'clear_stored_credentials')).length
    await page.locator('input.save-credentials').uncheck()
    await waitForCalls(s, 'clear_stored_credentials', before + 1)
  })

  it('a remembered login that arrives late keeps what the user typed and unticked meanwhile', async () => {
    const user = sampleUser({ email: 'other@example.org' })
    const s = await openAccount({
      storage: { saveCredentials: 'true' },
      fake: {
        replies: {
          get_stored_credentials_with_password: remembered('rem@example.org', 'remembered pw'),
          login: { success: true, user, errorKey: null },
        },
        held: ['get_stored_credentials_with_password'],
      },
    })
    const { page } = s
    await waitForCalls(s, 'get_stored_credentials_with_password')
    await emailField(page).fill('other@example.org')
    await passwordField(page).fill('typed pw')
    await page.locator('input.save-credentials').uncheck()
    await waitForCalls(s, 'clear_stored_credentials')
    await s.release('get_stored_credentials_with_password')
    await page.waitForTimeout(100)
    expect(await emailField(page).inputValue()).toBe('other@example.org')
    expect(await passwordField(page).inputValue()).toBe('typed pw')
    expect(await checked(page, 'save-credentials')).toBe(false)
    await submit(page).click()
    await page.locator('.account-profile').waitFor()
    expect(await argsOf(s, 'login')).toEqual([{ email: 'other@example.org', password: 'typed pw' }])
    expect(await callsOf(s, 'login_and_save')).toEqual([])
  })

  it.each(['.create-link', '.forgot-link'])('a sign-in that succeeds after %s was followed shows the profile', async (link) => {
    const user = sampleUser()
    const s = await openAccount({
      fake: { replies: { login: { success: true, user, errorKey: null } }, held: ['login'] },
    })
    const { page } = s
    await emailField(page).fill(user.email)
    await passwordField(page).fill('pw')
    await submit(page).click()
    await waitForCalls(s, 'login')
    await page.locator(link).click()
    await s.release('login')
    await page.locator('.account-profile').waitFor()
    expect(await tabs(page)).toHaveLength(4)
  })

  it('a refused sign-in shows its key and keeps the fields; the submit waits for both fields', async () => {
    const s = await openAccount({
      fake: { replies: { login: { success: false, user: null, errorKey: 'BRENIK_ERROR_API_INVALID_CREDENTIALS' } } },
    })
    const { page } = s
    expect(await submit(page).isDisabled()).toBe(true)
    await emailField(page).fill('a@example.org')
    expect(await submit(page).isDisabled()).toBe(true)
    await passwordField(page).fill('bad')
    await submit(page).click()
    await expect.poll(() => reportText(page)).toBe('Invalid email or password')
    expect(await argsOf(s, 'login')).toEqual([{ email: 'a@example.org', password: 'bad' }])
    expect(await emailField(page).inputValue()).toBe('a@example.org')
    expect(await passwordField(page).inputValue()).toBe('bad')
    await s.screenshot('account-login-error-en')
  })
})

describe('account creation and reset', () => {
  it('creation: enabled only with four fields and a matching confirmation, then back to sign-in', async () => {
    const s = await openAccount({ fake: { replies: { create_account: ok } } })
    const { page } = s
    await page.locator('.create-link').click()
    await page.locator('.create-form').waitFor()
    await page.locator('#create-username').fill('carol')
    await page.locator('#create-email').fill('carol@example.org')
    const [pw, confirm] = [passwordField(page, '.new-password'), passwordField(page, '.confirm-password')]
    const cases: [string, string, boolean, boolean][] = [
      ['', '', false, false],
      ['longpassword', '', false, false],
      ['longpassword', 'longpass', false, true],
      ['short', 'short', true, false],
    ]
    for (const [a, b, enabled, faulty] of cases) {
      await pw.fill(a)
      await confirm.fill(b)
      expect(await submit(page).isEnabled(), `${a}/${b}`).toBe(enabled)
      expect(await confirm.evaluate((e) => e.classList.contains('input-error'))).toBe(faulty)
    }
    await pw.fill('longpassword')
    await confirm.fill('longpass')
    await s.screenshot('account-create-en')
    await confirm.fill('longpassword')
    await submit(page).click()
    await page.locator('.login-form').waitFor()
    expect(await argsOf(s, 'create_account')).toEqual([
      { username: 'carol', password: 'longpassword', email: 'carol@example.org', language: 'en' },
    ])
    expect(await reportText(page)).toBe('Account created! Check your email.')
  })

  it('reset: a failure without a key, then the code step, a refused code, and the sign-in form filled', async () => {
    const s = await openAccount({
      fake: {
        replies: {
          forgot_password: { $sequence: [refused(null), ok] },
          verify_reset_code: { $sequence: [refused('BRENIK_ERROR_API_INVALID_RESET_CODE'), ok] },
        },
      },
    })
    const { page } = s
    await page.locator('.forgot-link').click()
    await page.locator('#forgot-email').fill('dave@example.org')
    await submit(page).click()
    await expect.poll(() => reportText(page)).toBe('Password reset failed')
    await submit(page).click()
    await page.locator('[data-step=code]').waitFor()
    expect(await reportText(page)).toBe('Code sent! Check your email.')
    expect(await argsOf(s, 'forgot_password')).toEqual([
      { email: 'dave@example.org', language: 'en' },
      { email: 'dave@example.org', language: 'en' },
    ])
    await page.locator('#forgot-code').fill('123456')
    await passwordField(page, '.new-password').fill('fresh password')
    await passwordField(page, '.confirm-password').fill('fresh password')
    await s.screenshot('account-forgot-code-en')
    await submit(page).click()
    await expect.poll(() => reportText(page)).toBe('Invalid verification code')
    expect(await page.locator('#forgot-code').inputValue()).toBe('123456')
    await submit(page).click()
    await page.locator('.login-form').waitFor()
    expect(await argsOf(s, 'verify_reset_code')).toEqual([
      { email: 'dave@example.org', code: '123456', newPassword: 'fresh password' },
      { email: 'dave@example.org', code: '123456', newPassword: 'fresh password' },
    ])
    expect(await reportText(page)).toBe('Password reset!')
    expect(await emailField(page).inputValue()).toBe('dave@example.org')
    expect(await passwordField(page).inputValue()).toBe('fresh password')
    // The prefill outlives a detour through another form.
    await page.locator('.create-link').click()
    await page.locator('.login-link').click()
    await expect.poll(() => emailField(page).inputValue()).toBe('dave@example.org')
    expect(await callsOf(s, 'get_stored_credentials_with_password')).toHaveLength(1)
  })
})

describe('password change', () => {
  const user = sampleUser({ email: 'erin@example.org', username: 'erin' })

  it('success signs out and leaves the sign-in form filled, with Save credentials still on', async () => {
    const s = await openAccount({
      signedIn: true,
      storage: { saveCredentials: 'true' },
      fake: {
        replies: { ...signedInReplies(user), change_password: ok, get_stored_credentials_with_password: remembered(null, null) },
        held: ['change_password'],
      },
    })
    const { page } = s
    await page.locator('.profile-change-password').click()
    await page.locator('.change-password-form').waitFor()
    await passwordField(page, '.current-password').fill('old pw')
    await passwordField(page, '.new-password').fill('new password 1')
    await passwordField(page, '.confirm-password').fill('new password 1')
    await s.screenshot('account-change-password-en')
    await submit(page).click()
    await waitForCalls(s, 'change_password')
    expect(await page.locator('.account-submit').allInnerTexts()).toContain('Changing...')
    await s.release('change_password')
    await page.locator('.login-form').waitFor()
    expect(await argsOf(s, 'change_password')).toEqual([{ currentPassword: 'old pw', newPassword: 'new password 1' }])
    await expect.poll(() => tabs(page)).toEqual(['decryption', 'account'])
    expect(await reportText(page)).toBe('Password changed!')
    expect(await emailField(page).inputValue()).toBe('erin@example.org')
    expect(await passwordField(page).inputValue()).toBe('new password 1')
    await page.waitForTimeout(100)
    expect(await checked(page, 'save-credentials')).toBe(true)
    // The prefilled form does not consult the remembered login, which would turn the preference off.
    expect(await callsOf(s, 'get_stored_credentials_with_password')).toEqual([])
  })

  it('a refused change keeps the user signed in on the form with the error', async () => {
    const s = await openAccount({
      signedIn: true,
      fake: { replies: { ...signedInReplies(user), change_password: refused(null) } },
    })
    const { page } = s
    await page.locator('.profile-change-password').click()
    await passwordField(page, '.current-password').fill('wrong')
    await passwordField(page, '.new-password').fill('new password 1')
    await passwordField(page, '.confirm-password').fill('new password 1')
    await submit(page).click()
    await expect.poll(() => reportText(page)).toBe('Password change failed')
    expect(await page.locator('.change-password-form').count()).toBe(1)
    expect(await passwordField(page, '.current-password').inputValue()).toBe('wrong')
    expect(await tabs(page)).toHaveLength(4)
    await page.locator('.change-cancel').click()
    await page.locator('.account-profile').waitFor()
    expect(await reportText(page)).toBe('')
  })
})

describe('profile and transfers', () => {
  const NOW = new Date('2026-12-17T12:00:00Z')
  const rows = async (page: Page) =>
    page.locator('.profile-row').evaluateAll((els) =>
      els.map((e) => {
        const value = e.querySelector('.profile-value')!
        const tone = [...value.classList].find((c) => c.startsWith('tone-')) ?? 'tone-plain'
        return `${e.getAttribute('data-row')}=${value.textContent}|${tone}`
      }),
    )

  it.each([
    {
      name: 'free plan, no credits',
      user: { smsCredit: 0, storagePlan: 'free' },
      transfers: [transfer('1'), transfer('2'), transfer('3', { isPresent: false, status: 'deleted' })],
      expected: ['smsCredits=0|tone-danger', 'plan=Free|tone-plain', 'files=2 / 3|tone-plain'],
    },
    {
      name: 'giga month, 30 hours left',
      user: { smsCredit: 3, storagePlan: 'giga_month', storagePlanExpiry: '2026-12-18T18:00:00Z', storageUsed: 1_250_000 },
      transfers: [],
      expected: [
        'smsCredits=3|tone-warning',
        'plan=Giga 31 days|tone-plain',
        'files=0 / 50|tone-plain',
        'expiry=December 18, 2026|tone-warning',
        'storage=1.3 MB / 1 GB|tone-plain',
      ],
    },
    {
      name: 'giga year, 20 hours left',
      user: { smsCredit: 4, storagePlan: 'giga_year', storagePlanExpiry: '2026-12-18T08:00:00Z', storageUsed: 0 },
      transfers: [],
      expected: [
        'smsCredits=4|tone-plain',
        'plan=Giga 366 days|tone-plain',
        'files=0 / 50|tone-plain',
        'expiry=December 18, 2026|tone-danger',
        'storage=0.0 MB / 1 GB|tone-plain',
      ],
    },
    {
      name: 'giga with an unreadable expiry and last login',
      user: { storagePlan: 'giga_month', storagePlanExpiry: 'soon', lastLoginDate: 'yesterday', storageUsed: 12_345_678 },
      transfers: [],
      expected: [
        'lastLogin=Invalid Date|tone-plain',
        'smsCredits=4|tone-plain',
        'plan=Giga 31 days|tone-plain',
        'files=0 / 50|tone-plain',
        'expiry=Invalid Date|tone-plain',
        'storage=12.3 MB / 1 GB|tone-plain',
      ],
    },
  ])('$name', async ({ user, transfers, expected }) => {
    const signedIn = sampleUser(user)
    session = await harness.open({
      fake: { replies: { ...signedInReplies(signedIn), get_transfer_history: history(transfers, signedIn.storageUsed) } },
    })
    const { page } = session
    await page.clock.setFixedTime(NOW)
    await expect.poll(() => activeTab(page)).toBe('encryption')
    await page.locator('.tab-button[data-tab=account]').click()
    await page.locator('.account-profile').waitFor()
    const shown = await rows(page)
    for (const row of expected) expect(shown).toContain(row)
    expect(shown.filter((r) => !r.startsWith('email=') && !r.startsWith('lastLogin='))).toEqual(
      expected.filter((r) => !r.startsWith('lastLogin=')),
    )
    expect(await page.locator('.profile-welcome').innerText()).toBe(`Hello, ${signedIn.username}`)
    expect(session.consoleLines.filter((l) => l.startsWith('pageerror'))).toEqual([])
  })

  it('rows, status signs, deletion and its dialog', async () => {
    const list = [
      transfer('a', { originalFilename: '' }),
      transfer('b', { status: 'downloaded' }),
      transfer('c', { status: 'mystery', isPresent: false }),
      transfer('d', { status: 'expiredAndDeleted', isPresent: false }),
    ]
    const s = await openAccount({
      signedIn: true,
      fake: {
        replies: {
          ...signedInReplies(),
          get_transfer_history: history(list, 5_000_000),
          delete_transfer: { $sequence: [refused('BRENIK_ERROR_API_TRANSFER_NOT_FOUND'), { success: true, storageUsed: 1_000, errorKey: null }] },
        },
      },
    })
    const { page } = s
    const shown = await page.locator('.transfer-row').evaluateAll((els) =>
      els.map((e) => [
        e.getAttribute('data-id'),
        !!e.querySelector('.transfer-delete'),
        e.querySelector('.transfer-file')!.textContent,
        e.querySelector('.transfer-status')!.textContent,
        e.querySelector('.transfer-status')!.className.replace(/data-v-\w+/, '').trim(),
        e.classList.contains('absent'),
      ]),
    )
    expect(shown).toEqual([
      ['a', true, '?', '⏳', 'transfer-status tone-warning', false],
      ['b', true, 'file-b.pdf.cry', '✓', 'transfer-status tone-success', false],
      ['c', false, 'file-c.pdf.cry', '?', 'transfer-status tone-muted', true],
      ['d', false, 'file-d.pdf.cry', '⚠', 'transfer-status tone-muted', true],
    ])
    expect(await page.locator('[data-row=files] .profile-value').innerText()).toBe('2 / 3')
    await s.screenshot('account-profile-en')

    // Cancel and a click beside the dialog close it without a call.
    await page.locator('[data-id=a] .transfer-delete').click()
    await s.screenshot('account-delete-dialog-en')
    await page.locator('.confirm-cancel').click()
    expect(await page.locator('.confirm-dialog').count()).toBe(0)
    await page.locator('[data-id=a] .transfer-delete').click()
    await page.locator('.confirm-overlay').click({ position: { x: 5, y: 5 } })
    expect(await page.locator('.confirm-dialog').count()).toBe(0)
    expect(await callsOf(s, 'delete_transfer')).toEqual([])

    // A failed deletion: the row stays, the dialog closes, nothing is said.
    await page.locator('[data-id=a] .transfer-delete').click()
    await page.locator('.confirm-delete').click()
    await expect.poll(() => page.locator('.confirm-dialog').count()).toBe(0)
    expect(await page.locator('[data-id=a]').count()).toBe(1)
    expect(await reportText(page)).toBe('')

    await page.locator('[data-id=b] .transfer-delete').click()
    await page.locator('.confirm-delete').click()
    await expect.poll(() => page.locator('[data-id=b]').count()).toBe(0)
    expect(await argsOf(s, 'delete_transfer')).toEqual([{ transferId: 'a' }, { transferId: 'b' }])
    expect(await page.locator('[data-row=files] .profile-value').innerText()).toBe('1 / 3')
  })

  it('a dialog opened for another row while a deletion runs stays open when that deletion ends', async () => {
    const s = await openAccount({
      signedIn: true,
      fake: {
        replies: {
          ...signedInReplies(),
          get_transfer_history: history([transfer('a'), transfer('b')]),
          delete_transfer: { success: true, storageUsed: 0, errorKey: null },
        },
        held: ['delete_transfer'],
      },
    })
    const { page } = s
    await page.locator('[data-id=a] .transfer-delete').click()
    await page.locator('.confirm-delete').click()
    await waitForCalls(s, 'delete_transfer')
    await page.locator('.confirm-cancel').click()
    await page.locator('[data-id=b] .transfer-delete').click()
    await s.release('delete_transfer')
    await expect.poll(() => page.locator('[data-id=a]').count()).toBe(0)
    await page.waitForTimeout(50)
    expect(await page.locator('.confirm-dialog').count()).toBe(1)
    await page.locator('.confirm-delete').click()
    await waitForCalls(s, 'delete_transfer', 2)
    expect((await argsOf(s, 'delete_transfer'))[1]).toEqual({ transferId: 'b' })
  })

  it('refresh: disabled and turning while it runs; an empty list still offers it; a failure changes nothing', async () => {
    const s = await openAccount({
      signedIn: true,
      fake: { replies: { ...signedInReplies(), get_transfer_history: history([]) } },
    })
    const { page } = s
    expect(await page.locator('.transfer-empty').innerText()).toContain('No transfers')
    const refresh = page.locator('.transfer-refresh')
    expect(await refresh.isEnabled()).toBe(true)
    expect(await refresh.getAttribute('title')).toBe('Refresh')
    await setReply(page, 'get_transfer_history', history([transfer('n')]))
    await page.evaluate(() => (window as unknown as { __fake: { hold: (n: string) => void } }).__fake.hold('get_transfer_history'))
    await refresh.click()
    expect(await refresh.isDisabled()).toBe(true)
    expect(await page.locator('.transfer-refresh.spinning').count()).toBe(1)
    await s.release('get_transfer_history')
    await page.locator('[data-id=n]').waitFor()
    await setReply(page, 'get_transfer_history', { $reject: 'offline' })
    await refresh.click()
    await page.waitForTimeout(100)
    expect(await page.locator('[data-id=n]').count()).toBe(1)
    expect(await reportText(page)).toBe('')
  })

  it('markup from the service is shown as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">'
    const s = await openAccount({
      signedIn: true,
      fake: {
        replies: {
          ...signedInReplies(sampleUser({ username: `<b>${evil}</b>`, email: `${evil}@x` })),
          get_transfer_history: history([transfer('z', { recipientEmail: evil, originalFilename: `<script>alert(1)</script>` })]),
        },
      },
    })
    const { page } = s
    expect(await page.locator('.profile-welcome').textContent()).toBe(`Hello, <b>${evil}</b>`)
    expect(await page.locator('.transfer-recipient').textContent()).toBe(evil)
    expect(await page.locator('.transfer-file').textContent()).toBe('<script>alert(1)</script>')
    expect(await page.locator('.user-name').textContent()).toBe(`<b>${evil}</b>`)
    expect(await page.locator('.account-panel img, .account-panel b, .account-panel script').count()).toBe(0)
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined()
  })
})

describe('account form fields', () => {
  /** The name each input of the panel gets from its label, as assistive technology reads it. */
  const fieldNames = (page: Page) =>
    page
      .locator('.account-panel input')
      .evaluateAll((els) => (els as HTMLInputElement[]).map((e) => (e.labels?.[0]?.textContent ?? '').trim()))

  it('every field of every form is named by its own label', async () => {
    const { page } = await openAccount({
      fake: { replies: { forgot_password: ok, get_stored_credentials_with_password: remembered(null, null) } },
    })
    expect(await fieldNames(page)).toEqual(['Email', 'Password', 'Save credentials', 'Auto login'])
    await page.locator('.create-link').click()
    await page.locator('.create-form').waitFor()
    expect(await fieldNames(page)).toEqual(['Username', 'Email', 'Password', 'Confirm password'])
    await page.locator('.login-link').click()
    await page.locator('.forgot-link').click()
    await page.locator('[data-step=email]').waitFor()
    expect(await fieldNames(page)).toEqual(['Email'])
    await page.locator('#forgot-email').fill('dave@example.org')
    await submit(page).click()
    await page.locator('[data-step=code]').waitFor()
    expect(await fieldNames(page)).toEqual(['Verification code', 'New password', 'Confirm password'])
  })

  it('the password change form too', async () => {
    const { page } = await openAccount({ signedIn: true, fake: { replies: signedInReplies() } })
    await page.locator('.profile-change-password').click()
    await page.locator('.change-password-form').waitFor()
    expect(await fieldNames(page)).toEqual(['Current password', 'New password', 'Confirm password'])
  })
})
