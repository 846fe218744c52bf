import { afterEach, describe, expect, it, vi } from 'vitest'
import { NETWORK_ERROR_KEY, NOT_AUTHENTICATED_KEY } from '../../src/composables/useAccount'
import { sampleUser, signedInReplies, SIGNED_OUT_REPLIES } from '../fake/fakeProgram'
import { accountWithFake, flush } from './helpers'

afterEach(() => {
  vi.restoreAllMocks()
})

const transfer = (id: string, status: string, isPresent: boolean) => ({
  id,
  recipientEmail: 'bob@example.org',
  originalFilename: `${id}.cry`,
  expiresAt: '2026-12-31T00:00:00Z',
  downloadedAt: null,
  fileDeletedAt: null,
  status,
  isPresent,
  isActive: isPresent,
})

const history = {
  success: true,
  transfers: [transfer('t1', 'available', true), transfer('t2', 'deleted', false), transfer('t3', 'expired', true)],
  storageUsed: 9000,
  errorKey: null,
}

describe('stored preferences', () => {
  it.each([
    ['true', true],
    ['TRUE', false],
    ['1', false],
    ['', false],
    [undefined, false],
  ])('"%s" under both keys reads as %s', (value, on) => {
    const stored = value === undefined ? {} : { saveCredentials: value, autoLogin: value }
    const { account } = accountWithFake({}, stored)
    expect(account.saveCredentials.value).toBe(on)
    expect(account.autoLogin.value).toBe(on)
  })
})

describe('preference coupling', () => {
  it('turning Auto login on while Save credentials is off turns both on, without calls', () => {
    const { fake, account } = accountWithFake()
    account.setAutoLogin(true)
    expect([account.saveCredentials.value, account.autoLogin.value]).toEqual([true, true])
    expect([localStorage.getItem('saveCredentials'), localStorage.getItem('autoLogin')]).toEqual(['true', 'true'])
    expect(fake.calls).toEqual([])
  })

  it('turning Save credentials off while Auto login is on turns both off and clears the stored login once', async () => {
    const { fake, account } = accountWithFake({}, { saveCredentials: 'true', autoLogin: 'true' })
    await account.setSaveCredentials(false)
    expect([account.saveCredentials.value, account.autoLogin.value]).toEqual([false, false])
    expect([localStorage.getItem('saveCredentials'), localStorage.getItem('autoLogin')]).toEqual(['false', 'false'])
    expect(fake.commandNames()).toEqual(['clear_stored_credentials'])
  })

  it('turning Save credentials off completes only after the stored login is cleared, and ignores a rejection', async () => {
    const { fake, account } = accountWithFake({ held: ['clear_stored_credentials'] }, { saveCredentials: 'true' })
    let done = false
    const turnedOff = account.setSaveCredentials(false).then(() => (done = true))
    await fake.whenCalled('clear_stored_credentials')
    await flush()
    expect(done).toBe(false)
    fake.release('clear_stored_credentials', { $reject: 'keyring locked' })
    await turnedOff
    expect(account.saveCredentials.value).toBe(false)
  })

  it.each([
    ['null', null, { success: true, errorKey: null }],
    ['a failure', { success: false, errorKey: 'signInNotRemoved' }, { success: false, errorKey: 'signInNotRemoved' }],
    ['a failure without a key', { success: false, errorKey: null }, { success: false, errorKey: 'signInNotRemoved' }],
  ])('turning Save credentials off answers %s of clear_stored_credentials', async (_, reply, result) => {
    const { account } = accountWithFake({ replies: { clear_stored_credentials: reply } }, { saveCredentials: 'true' })
    expect(await account.setSaveCredentials(false)).toEqual(result)
    expect(account.error.value).toBe(result.errorKey)
    expect(account.saveCredentials.value).toBe(false)
  })

  it('turning Save credentials on or Auto login off calls nothing', async () => {
    const { fake, account } = accountWithFake({}, { autoLogin: 'true', saveCredentials: 'true' })
    account.setAutoLogin(false)
    await account.setSaveCredentials(true)
    expect(account.saveCredentials.value).toBe(true)
    expect(localStorage.getItem('autoLogin')).toBe('false')
    expect(fake.calls).toEqual([])
  })
})

describe('checkAndAutoLogin', () => {
  const user = sampleUser()
  const nothingRemembered = { success: false, user: null, errorKey: 'BRENIK_ERROR_NO' }

  it.each([
    {
      name: 'signed out, Auto login off',
      replies: {},
      stored: {},
      calls: ['get_transfer_limits', 'check_auth_status', 'get_stored_credentials'],
      result: { success: true, autoLoggedIn: false, hasStoredCredentials: false, storedEmail: null },
    },
    {
      name: 'valid token and remembered login, Auto login off: one auto_login, no second status check',
      replies: signedInReplies(user),
      stored: {},
      calls: ['get_transfer_limits', 'check_auth_status', 'auto_login', 'get_transfer_history'],
      result: { success: true, autoLoggedIn: true },
    },
    {
      name: 'valid token, nothing remembered, Auto login on: auto_login twice',
      replies: { ...signedInReplies(user), auto_login: nothingRemembered, get_stored_credentials: SIGNED_OUT_REPLIES.get_stored_credentials },
      stored: { autoLogin: 'true', saveCredentials: 'true' },
      calls: ['get_transfer_limits', 'check_auth_status', 'auto_login', 'auto_login', 'get_stored_credentials'],
      result: { success: true, autoLoggedIn: false, hasStoredCredentials: false, storedEmail: null },
    },
    {
      name: 'no token, Auto login on with a remembered login',
      replies: { auto_login: { success: true, user, errorKey: null } },
      stored: { autoLogin: 'true', saveCredentials: 'true' },
      calls: ['get_transfer_limits', 'check_auth_status', 'auto_login', 'check_auth_status', 'get_transfer_history'],
      result: { success: true, autoLoggedIn: true },
    },
    {
      name: 'no token, remembered e-mail, Auto login off',
      replies: { get_stored_credentials: { success: true, hasCredentials: true, email: 'a@b.c', errorKey: null } },
      stored: { saveCredentials: 'true' },
      calls: ['get_transfer_limits', 'check_auth_status', 'get_stored_credentials'],
      result: { success: true, autoLoggedIn: false, hasStoredCredentials: true, storedEmail: 'a@b.c' },
    },
    {
      name: 'status check rejected',
      replies: { check_auth_status: { $reject: 'bridge closed' } },
      stored: {},
      calls: ['get_transfer_limits', 'check_auth_status'],
      result: { success: false, autoLoggedIn: false },
    },
  ])('$name', async ({ replies, stored, calls, result }) => {
    const { fake, account } = accountWithFake({ replies }, stored)
    expect(await account.checkAndAutoLogin()).toEqual(result)
    expect(fake.commandNames()).toEqual(calls)
    expect(fake.calls.every((c) => JSON.stringify(c.args) === '{}')).toBe(true)
    expect(account.isAuthenticated.value).toBe(result.autoLoggedIn)
    expect(account.error.value).toBe(result.success ? null : NETWORK_ERROR_KEY)
    expect(account.isLoading.value).toBe(false)
  })

  it('signs in with the token state of the status reply and the transfer list', async () => {
    const { account } = accountWithFake({ replies: { ...signedInReplies(user), get_transfer_history: history } })
    await account.checkAndAutoLogin()
    expect(account.username.value).toBe('alice')
    expect(account.tokenStatus.value).toBe('valid')
    expect(account.tokenTimeRemaining.value).toBe(3600)
    expect(account.fileTransfers.value.map((t) => t.id)).toEqual(['t1', 't2', 't3'])
    expect(account.activeFilesCount.value).toBe(2)
    expect(account.storageUsed.value).toBe(9000)
  })

  it('keeps isLoading set until every call but the limits has ended', async () => {
    const { fake, account } = accountWithFake({ held: ['get_stored_credentials', 'get_transfer_limits'] })
    const check = account.checkAndAutoLogin()
    expect(account.isLoading.value).toBe(true)
    await fake.whenCalled('get_stored_credentials')
    expect(account.isLoading.value).toBe(true)
    fake.release('get_stored_credentials')
    expect((await check).success).toBe(true)
    expect(account.isLoading.value).toBe(false)
    fake.release('get_transfer_limits')
  })

  it('a check asked for while another runs shares it; a sign-out after it stays signed out', async () => {
    const { fake, account } = accountWithFake({ replies: signedInReplies(user), held: ['auto_login'] })
    const first = account.checkAndAutoLogin()
    const second = account.checkAndAutoLogin()
    await fake.whenCalled('auto_login')
    fake.release('auto_login')
    expect(await second).toEqual(await first)
    expect(fake.callCount('check_auth_status')).toBe(1)
    expect(fake.callCount('auto_login')).toBe(1)
    await account.logout()
    await flush()
    expect(account.isAuthenticated.value).toBe(false)
    // A later check runs anew.
    await account.checkAndAutoLogin()
    expect(fake.callCount('check_auth_status')).toBe(2)
  })

  it('a rejected limits call only warns, and the plan maximum falls back to the built-in values', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { account } = accountWithFake({ replies: { get_transfer_limits: { $reject: 'no limits' } } })
    expect((await account.checkAndAutoLogin()).success).toBe(true)
    await flush()
    expect(warn).toHaveBeenCalledWith('Failed to load transfer limits:', 'no limits')
    expect(account.error.value).toBeNull()
    expect(account.maxFilesForPlan.value).toBe(3)
  })

  it.each([
    ['free', 3, 7],
    ['giga_month', 50, 70],
    ['giga_year', 50, 70],
  ])('maxFilesForPlan on plan %s: %d before the limits arrive, then the reply value %d', async (plan, before, after) => {
    const limits = { ...(SIGNED_OUT_REPLIES.get_transfer_limits as object), maxFilesFree: 7, maxFilesGiga: 70 }
    const { fake, account } = accountWithFake({
      replies: { ...signedInReplies(sampleUser({ storagePlan: plan })), get_transfer_limits: limits },
      held: ['get_transfer_limits'],
    })
    await account.checkAndAutoLogin()
    expect(account.maxFilesForPlan.value).toBe(before)
    fake.release('get_transfer_limits')
    await flush()
    await flush()
    expect(account.maxFilesForPlan.value).toBe(after)
  })
})

describe('login', () => {
  it.each([
    [false, 'login'],
    [true, 'login_and_save'],
  ])('remember %s calls %s, then the token status and the transfer history', async (remember, command) => {
    const user = sampleUser()
    const replies = { ...signedInReplies(user), [command]: { success: true, user, errorKey: null } }
    const { fake, account } = accountWithFake({ replies })
    const reply = await account.login('alice@example.org', 'pw', remember)
    expect(reply.success).toBe(true)
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      [command, { email: 'alice@example.org', password: 'pw' }],
      ['check_auth_status', {}],
      ['get_transfer_history', {}],
    ])
    expect(account.isAuthenticated.value).toBe(true)
    expect(account.tokenStatus.value).toBe('valid')
  })

  it('a refused login leaves its key in error and calls nothing else', async () => {
    const { fake, account } = accountWithFake({
      replies: { login: { success: false, user: null, errorKey: 'BRENIK_ERROR_API_INVALID_CREDENTIALS' } },
    })
    const reply = await account.login('a@b.c', 'bad')
    expect(reply.errorKey).toBe('BRENIK_ERROR_API_INVALID_CREDENTIALS')
    expect(account.error.value).toBe('BRENIK_ERROR_API_INVALID_CREDENTIALS')
    expect(fake.commandNames()).toEqual(['login'])
    expect(account.isAuthenticated.value).toBe(false)
  })

  it('a rejected login gives the network substitute', async () => {
    const { account } = accountWithFake({ replies: { login: { $reject: 'gone' } } })
    expect(await account.login('a@b.c', 'pw')).toEqual({ success: false, user: null, errorKey: NETWORK_ERROR_KEY })
    expect(account.error.value).toBe(NETWORK_ERROR_KEY)
    expect(account.isLoading.value).toBe(false)
  })

  it('a failed token refresh or history after sign-in does not fail the login', async () => {
    const user = sampleUser()
    const { account } = accountWithFake({
      replies: {
        login: { success: true, user, errorKey: null },
        check_auth_status: { $reject: 'x' },
        get_transfer_history: { $reject: 'y' },
      },
    })
    expect((await account.login('a@b.c', 'pw')).success).toBe(true)
    expect(account.isAuthenticated.value).toBe(true)
    expect(account.error.value).toBeNull()
  })
})

async function signedIn(extra: Record<string, unknown> = {}, stored: Record<string, string> = {}) {
  const made = accountWithFake({ replies: { ...signedInReplies(), get_transfer_history: history, ...extra } }, stored)
  await made.account.checkAndAutoLogin()
  made.fake.calls.length = 0
  return made
}

describe('signing out', () => {
  it('logout clears the user, the token state and the transfer list, turns Auto login off, keeps Save credentials', async () => {
    const { fake, account } = await signedIn({}, { saveCredentials: 'true', autoLogin: 'true' })
    expect(account.activeFilesCount.value).toBe(2)
    expect((await account.logout()).success).toBe(true)
    expect(fake.commandNames()).toEqual(['logout'])
    expect(account.user.value).toBeNull()
    expect(account.tokenStatus.value).toBe('missing')
    expect(account.tokenTimeRemaining.value).toBeNull()
    expect(account.fileTransfers.value).toEqual([])
    expect(account.activeFilesCount.value).toBe(0)
    expect([account.saveCredentials.value, account.autoLogin.value]).toEqual([true, false])
    expect(localStorage.getItem('autoLogin')).toBe('false')
  })

  it('a failed logout keeps the user and leaves the key', async () => {
    const { account } = await signedIn({ logout: { success: false, errorKey: 'BRENIK_ERROR_IO' } })
    await account.logout()
    expect(account.isAuthenticated.value).toBe(true)
    expect(account.error.value).toBe('BRENIK_ERROR_IO')
  })

  it('a changed password signs out, clears the transfer list and the stored login, and turns Auto login off', async () => {
    const { fake, account } = await signedIn(
      { change_password: { success: true, errorKey: null }, clear_stored_credentials: { $reject: 'locked' } },
      { saveCredentials: 'true', autoLogin: 'true' },
    )
    const reply = await account.changePassword('old', 'newpassword')
    expect(reply).toEqual({ success: true, errorKey: null })
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['change_password', { currentPassword: 'old', newPassword: 'newpassword' }],
      ['clear_stored_credentials', {}],
    ])
    expect(account.isAuthenticated.value).toBe(false)
    expect(account.fileTransfers.value).toEqual([])
    expect(account.tokenStatus.value).toBe('missing')
    expect(account.autoLogin.value).toBe(false)
    expect(account.error.value).toBeNull()
  })

  it.each(['changePassword', 'verifyResetCode'] as const)(
    '%s that succeeds with the stored login kept answers its success and leaves the key',
    async (action) => {
      const { account } = await signedIn({
        change_password: { success: true, errorKey: null },
        verify_reset_code: { success: true, errorKey: null },
        clear_stored_credentials: { success: false, errorKey: 'signInNotRemoved' },
      })
      const reply =
        action === 'changePassword'
          ? await account.changePassword('old', 'newpassword')
          : await account.verifyResetCode('bob@example.org', '123456', 'newpassword')
      expect(reply).toEqual({ success: true, errorKey: null })
      expect(account.error.value).toBe('signInNotRemoved')
    },
  )

  it('a refused password change keeps the user', async () => {
    const { account } = await signedIn({
      change_password: { success: false, errorKey: 'BRENIK_ERROR_API_PASSWORD_CHANGE_FAILED' },
    })
    await account.changePassword('old', 'new')
    expect(account.isAuthenticated.value).toBe(true)
    expect(account.error.value).toBe('BRENIK_ERROR_API_PASSWORD_CHANGE_FAILED')
  })
})

describe('account maintenance', () => {
  it('createAccount and forgotPassword send the language and change no sign-in state', async () => {
    const { fake, account } = accountWithFake({
      replies: {
        create_account: { success: true, errorKey: null },
        forgot_password: { success: false, errorKey: 'BRENIK_ERROR_API_VALIDATION' },
      },
    })
    await account.createAccount('bob', 'secret123', 'bob@example.org', 'fr')
    await account.forgotPassword('bob@example.org', 'de')
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['create_account', { username: 'bob', password: 'secret123', email: 'bob@example.org', language: 'fr' }],
      ['forgot_password', { email: 'bob@example.org', language: 'de' }],
    ])
    expect(account.isAuthenticated.value).toBe(false)
    expect(account.error.value).toBe('BRENIK_ERROR_API_VALIDATION')
  })

  it('a completed reset clears the stored login and turns Auto login off', async () => {
    const { fake, account } = accountWithFake(
      { replies: { verify_reset_code: { success: true, errorKey: null } } },
      { saveCredentials: 'true', autoLogin: 'true' },
    )
    await account.verifyResetCode('bob@example.org', '123456', 'newpassword')
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['verify_reset_code', { email: 'bob@example.org', code: '123456', newPassword: 'newpassword' }],
      ['clear_stored_credentials', {}],
    ])
    expect([account.saveCredentials.value, account.autoLogin.value]).toEqual([true, false])
  })

  it('clearError empties the error', async () => {
    const { account } = accountWithFake({ replies: { forgot_password: { $reject: 'x' } } })
    await account.forgotPassword('a@b.c', 'en')
    expect(account.error.value).toBe(NETWORK_ERROR_KEY)
    account.clearError()
    expect(account.error.value).toBeNull()
  })
})

describe('transfers', () => {
  it('the history while signed out calls nothing', async () => {
    const { fake, account } = accountWithFake()
    const reply = await account.refreshTransferHistory()
    expect(reply.errorKey).toBe(NOT_AUTHENTICATED_KEY)
    expect(reply.success).toBe(false)
    expect(fake.calls).toEqual([])
  })

  it.each([
    [null, 9000],
    [4242, 4242],
  ])('a history reply with storageUsed %s leaves the user at %d', async (used, expected) => {
    const { fake, account } = await signedIn()
    fake.setReply('get_transfer_history', { ...history, storageUsed: used })
    await account.refreshTransferHistory()
    expect(account.storageUsed.value).toBe(expected)
  })

  it('deleting removes the row and takes the storage reply; a null storage keeps the old value', async () => {
    const { fake, account } = await signedIn({ delete_transfer: { success: true, storageUsed: null, errorKey: null } })
    const reply = await account.deleteFileTransfer('t1')
    expect(reply.success).toBe(true)
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([['delete_transfer', { transferId: 't1' }]])
    expect(account.fileTransfers.value.map((t) => t.id)).toEqual(['t2', 't3'])
    expect(account.activeFilesCount.value).toBe(1)
    expect(account.storageUsed.value).toBe(9000)
    fake.setReply('delete_transfer', { success: true, storageUsed: 10, errorKey: null })
    await account.deleteFileTransfer('t2')
    expect(account.storageUsed.value).toBe(10)
  })

  it('rejected transfer calls return substitutes and change nothing, error included', async () => {
    const { fake, account } = await signedIn()
    fake.setReply('delete_transfer', { $reject: 'x' })
    fake.setReply('get_transfer_history', { $reject: 'y' })
    expect(await account.deleteFileTransfer('t1')).toEqual({
      success: false,
      storageUsed: null,
      errorKey: NETWORK_ERROR_KEY,
    })
    expect(await account.refreshTransferHistory()).toEqual({
      success: false,
      transfers: [],
      storageUsed: null,
      errorKey: NETWORK_ERROR_KEY,
    })
    expect(account.fileTransfers.value).toHaveLength(3)
    expect(account.error.value).toBeNull()
    expect(account.isLoadingTransfers.value).toBe(false)
  })

  it('a history or deletion answered after the user has left lands nowhere', async () => {
    const { fake, account } = await signedIn()
    fake.hold('get_transfer_history')
    fake.hold('delete_transfer')
    const refreshing = account.refreshTransferHistory()
    const deleting = account.deleteFileTransfer('t1')
    await fake.whenCalled('delete_transfer')
    await account.logout()
    // Another user signs in; their own history cannot be read.
    fake.setReply('login', { success: true, user: sampleUser({ username: 'bob', storageUsed: 5 }), errorKey: null })
    fake.setReply('get_transfer_history', { $reject: 'offline' })
    const bobIn = account.login('bob@example.org', 'pw')
    fake.release('get_transfer_history', history)
    fake.release('delete_transfer', { success: true, storageUsed: 7777, errorKey: null })
    await Promise.all([refreshing, deleting, bobIn])
    expect(account.username.value).toBe('bob')
    expect(account.fileTransfers.value).toEqual([])
    expect(account.storageUsed.value).toBe(5)
  })

  it('the token refresh applies only successful replies and survives a rejection', async () => {
    const { fake, account } = await signedIn()
    fake.setReply('check_auth_status', { success: false, isAuthenticated: false, tokenStatus: 'expired', timeRemainingSeconds: null, errorKey: 'x' })
    await account.refreshTokenStatus()
    expect(account.tokenStatus.value).toBe('valid')
    fake.setReply('check_auth_status', { $reject: 'x' })
    expect((await account.refreshTokenStatus()).tokenStatus).toBe('missing')
    expect(account.tokenStatus.value).toBe('valid')
    expect(account.isAuthenticated.value).toBe(true)
  })
})
