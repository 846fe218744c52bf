import { computed, readonly, ref, shallowRef } from 'vue'
import { bridge } from '../bridge'
import type { Bridge } from '../bridge'
import type {
  AccountActionResponse,
  AuthStatusResponse,
  AutoLoginResult,
  DeleteTransferResponse,
  FileTransferDto,
  LoginResponse,
  StoredCredentialsResponse,
  TransferHistoryResponse,
  TransferLimits,
  UserState,
} from '../types/account'

export const NETWORK_ERROR_KEY = 'BRENIK_ERROR_API_NETWORK'
export const NOT_AUTHENTICATED_KEY = 'BRENIK_ERROR_API_NOT_AUTHENTICATED'
/** The program kept the saved sign-in it was asked to remove (a locked keyring whose unlock prompt was dismissed). */
export const SIGN_IN_NOT_REMOVED_KEY = 'signInNotRemoved'

const SAVE_CREDENTIALS_KEY = 'saveCredentials'
const AUTO_LOGIN_KEY = 'autoLogin'

export interface AccountDeps {
  bridge: Pick<Bridge, 'invoke'>
  storage: Pick<Storage, 'getItem' | 'setItem'>
}

function readFlag(storage: AccountDeps['storage'], key: string): boolean {
  try {
    return storage.getItem(key) === 'true'
  } catch {
    return false
  }
}

function writeFlag(storage: AccountDeps['storage'], key: string, on: boolean): void {
  try {
    storage.setItem(key, on ? 'true' : 'false')
  } catch (error) {
    console.warn('Failed to store preference:', key, error)
  }
}

/** Builds one account state; the page uses the single shared one from `useAccount`. */
export function createAccountState({ bridge: door, storage }: AccountDeps) {
  const user = ref<UserState | null>(null)
  const isLoading = ref(false)
  const error = ref<string | null>(null)
  const tokenStatus = ref('missing')
  const tokenTimeRemaining = ref<number | null>(null)
  const fileTransfers = ref<FileTransferDto[]>([])
  const isLoadingTransfers = ref(false)
  const saveCredentials = ref(readFlag(storage, SAVE_CREDENTIALS_KEY))
  const autoLogin = ref(readFlag(storage, AUTO_LOGIN_KEY))
  const transferLimits = shallowRef<TransferLimits | null>(null)

  const isAuthenticated = computed(() => user.value?.isAuthenticated ?? false)
  const username = computed(() => user.value?.username ?? '')
  const email = computed(() => user.value?.email ?? '')
  const smsCredit = computed(() => user.value?.smsCredit ?? 0)
  const storagePlan = computed(() => user.value?.storagePlan ?? 'free')
  const storagePlanExpiry = computed(() => user.value?.storagePlanExpiry ?? null)
  const storageUsed = computed(() => user.value?.storageUsed ?? 0)
  const activeFilesCount = computed(() => fileTransfers.value.filter((t) => t.isPresent === true).length)
  const hasGigaPlan = computed(() => storagePlan.value === 'giga_month' || storagePlan.value === 'giga_year')
  const maxFilesForPlan = computed(() => {
    const limits = transferLimits.value
    if (limits) return hasGigaPlan.value ? limits.maxFilesGiga : limits.maxFilesFree
    return hasGigaPlan.value ? 50 : 3
  })

  const call = <T>(name: string, args: Record<string, unknown> = {}) => door.invoke<T>(name, args)

  /**
   * Forgets the remembered login. Answers the report key when the program says it stays (null on success, or
   * `success` false), else null; a rejected call is left unreported, as the remembered login is best-effort here.
   */
  async function clearStoredLogin(): Promise<string | null> {
    try {
      const reply = await call<AccountActionResponse | null>('clear_stored_credentials')
      if (reply && reply.success === false) return reply.errorKey || SIGN_IN_NOT_REMOVED_KEY
    } catch {
      // Nothing to tell the user.
    }
    return null
  }

  /** Shared frame of the account actions: one loading flag, a rejection becomes the network key. */
  async function inFrame<R>(substitute: () => R, steps: () => Promise<R>): Promise<R> {
    isLoading.value = true
    error.value = null
    try {
      return await steps()
    } catch {
      error.value = NETWORK_ERROR_KEY
      return substitute()
    } finally {
      isLoading.value = false
    }
  }

  // Counts sign-ins and sign-outs. A transfer reply belongs to the turn it was asked in: after a sign-out,
  // or another user's sign-in, it would put the earlier user's list and storage before whoever comes next.
  let signedInTurn = 0

  function setUser(next: UserState | null): void {
    signedInTurn++
    user.value = next
  }

  function setStorageUsed(value: number | null | undefined): void {
    if (value === null || value === undefined || !user.value) return
    user.value = { ...user.value, storageUsed: value }
  }

  function signOutLocally(): void {
    setUser(null)
    tokenStatus.value = 'missing'
    tokenTimeRemaining.value = null
    fileTransfers.value = []
  }

  function setAutoLogin(on: boolean): void {
    autoLogin.value = on
    writeFlag(storage, AUTO_LOGIN_KEY, on)
    // Signing in by itself needs the remembered login.
    if (on && !saveCredentials.value) void setSaveCredentials(true)
  }

  /** Turned off, completes once the stored login is cleared; a login that stays is a failure with its key. */
  async function setSaveCredentials(on: boolean): Promise<AccountActionResponse> {
    saveCredentials.value = on
    writeFlag(storage, SAVE_CREDENTIALS_KEY, on)
    if (!on) {
      if (autoLogin.value) setAutoLogin(false)
      const kept = await clearStoredLogin()
      if (kept) {
        error.value = kept
        return { success: false, errorKey: kept }
      }
    }
    return { success: true, errorKey: null }
  }

  async function refreshTokenStatus(): Promise<AuthStatusResponse> {
    try {
      const reply = await call<AuthStatusResponse>('check_auth_status')
      if (reply.success) {
        tokenStatus.value = reply.tokenStatus
        tokenTimeRemaining.value = reply.timeRemainingSeconds ?? null
      }
      return reply
    } catch {
      return {
        success: false,
        isAuthenticated: false,
        tokenStatus: 'missing',
        timeRemainingSeconds: null,
        errorKey: NETWORK_ERROR_KEY,
      }
    }
  }

  async function refreshTransferHistory(): Promise<TransferHistoryResponse> {
    if (!isAuthenticated.value) {
      return { success: false, transfers: [], storageUsed: null, errorKey: NOT_AUTHENTICATED_KEY }
    }
    isLoadingTransfers.value = true
    const asked = signedInTurn
    try {
      const reply = await call<TransferHistoryResponse>('get_transfer_history')
      if (reply.success && asked === signedInTurn) {
        fileTransfers.value = Array.isArray(reply.transfers) ? reply.transfers : []
        setStorageUsed(reply.storageUsed)
      }
      return reply
    } catch {
      return { success: false, transfers: [], storageUsed: null, errorKey: NETWORK_ERROR_KEY }
    } finally {
      isLoadingTransfers.value = false
    }
  }

  async function deleteFileTransfer(transferId: string): Promise<DeleteTransferResponse> {
    isLoadingTransfers.value = true
    const asked = signedInTurn
    try {
      const reply = await call<DeleteTransferResponse>('delete_transfer', { transferId })
      if (reply.success && asked === signedInTurn) {
        fileTransfers.value = fileTransfers.value.filter((t) => t.id !== transferId)
        setStorageUsed(reply.storageUsed)
      }
      return reply
    } catch {
      return { success: false, storageUsed: null, errorKey: NETWORK_ERROR_KEY }
    } finally {
      isLoadingTransfers.value = false
    }
  }

  const networkFailure = (): AccountActionResponse => ({ success: false, errorKey: NETWORK_ERROR_KEY })

  function login(email: string, password: string, remember = false): Promise<LoginResponse> {
    return inFrame<LoginResponse>(
      () => ({ success: false, user: null, errorKey: NETWORK_ERROR_KEY }),
      async () => {
        const reply = await call<LoginResponse>(remember ? 'login_and_save' : 'login', { email, password })
        if (reply.success && reply.user) {
          setUser(reply.user)
          await refreshTokenStatus()
          await refreshTransferHistory()
        } else {
          error.value = reply.errorKey ?? null
        }
        return reply
      },
    )
  }

  function logout(): Promise<AccountActionResponse> {
    return inFrame(networkFailure, async () => {
      const reply = await call<AccountActionResponse>('logout')
      if (reply.success) {
        signOutLocally()
        setAutoLogin(false)
      } else {
        error.value = reply.errorKey ?? null
      }
      return reply
    })
  }

  function createAccount(name: string, password: string, mail: string, language: string): Promise<AccountActionResponse> {
    return inFrame(networkFailure, async () => {
      const reply = await call<AccountActionResponse>('create_account', {
        username: name,
        password,
        email: mail,
        language,
      })
      if (!reply.success) error.value = reply.errorKey ?? null
      return reply
    })
  }

  function forgotPassword(mail: string, language: string): Promise<AccountActionResponse> {
    return inFrame(networkFailure, async () => {
      const reply = await call<AccountActionResponse>('forgot_password', { email: mail, language })
      if (!reply.success) error.value = reply.errorKey ?? null
      return reply
    })
  }

  function verifyResetCode(mail: string, code: string, newPassword: string): Promise<AccountActionResponse> {
    return inFrame(networkFailure, async () => {
      const reply = await call<AccountActionResponse>('verify_reset_code', { email: mail, code, newPassword })
      if (reply.success) {
        // The reset stands; a remembered login that stays is told through `error`.
        error.value = await clearStoredLogin()
        setAutoLogin(false)
      } else {
        error.value = reply.errorKey ?? null
      }
      return reply
    })
  }

  function changePassword(currentPassword: string, newPassword: string): Promise<AccountActionResponse> {
    return inFrame(networkFailure, async () => {
      const reply = await call<AccountActionResponse>('change_password', { currentPassword, newPassword })
      if (reply.success) {
        // The service ends the session with the old password: sign out here too.
        signOutLocally()
        // The change stands; a remembered login that stays is told through `error`.
        error.value = await clearStoredLogin()
        setAutoLogin(false)
      } else {
        error.value = reply.errorKey ?? null
      }
      return reply
    })
  }

  function loadTransferLimits(): void {
    call<TransferLimits>('get_transfer_limits').then(
      (limits) => {
        transferLimits.value = limits
      },
      (failure) => console.warn('Failed to load transfer limits:', failure),
    )
  }

  // The page shell and the account screen both check at start-up; while one check runs, a second
  // caller shares it. Two overlapping checks would each sign in, and the later one would sign the
  // user in again after a sign-out made in between.
  let runningCheck: Promise<AutoLoginResult> | null = null

  function checkAndAutoLogin(): Promise<AutoLoginResult> {
    runningCheck ??= runCheck().finally(() => {
      runningCheck = null
    })
    return runningCheck
  }

  function runCheck(): Promise<AutoLoginResult> {
    return inFrame<AutoLoginResult>(
      () => ({ success: false, autoLoggedIn: false }),
      async () => {
        loadTransferLimits()

        const status = await call<AuthStatusResponse>('check_auth_status')
        if (status.isAuthenticated) {
          tokenStatus.value = status.tokenStatus
          tokenTimeRemaining.value = status.timeRemainingSeconds ?? null
          const reply = await call<LoginResponse>('auto_login')
          if (reply.success && reply.user) {
            setUser(reply.user)
            await refreshTransferHistory()
            return { success: true, autoLoggedIn: true }
          }
        }

        if (autoLogin.value) {
          const reply = await call<LoginResponse>('auto_login')
          if (reply.success && reply.user) {
            setUser(reply.user)
            await refreshTokenStatus()
            await refreshTransferHistory()
            return { success: true, autoLoggedIn: true }
          }
        }

        const stored = await call<StoredCredentialsResponse>('get_stored_credentials')
        return {
          success: true,
          autoLoggedIn: false,
          hasStoredCredentials: stored.hasCredentials,
          storedEmail: stored.email,
        }
      },
    )
  }

  function clearError(): void {
    error.value = null
  }

  return {
    user: readonly(user),
    isLoading: readonly(isLoading),
    error: readonly(error),
    tokenStatus: readonly(tokenStatus),
    tokenTimeRemaining: readonly(tokenTimeRemaining),
    fileTransfers: readonly(fileTransfers),
    isLoadingTransfers: readonly(isLoadingTransfers),
    saveCredentials: readonly(saveCredentials),
    autoLogin: readonly(autoLogin),
    isAuthenticated,
    username,
    email,
    smsCredit,
    storagePlan,
    storagePlanExpiry,
    storageUsed,
    activeFilesCount,
    hasGigaPlan,
    maxFilesForPlan,
    login,
    logout,
    createAccount,
    forgotPassword,
    verifyResetCode,
    changePassword,
    refreshTokenStatus,
    checkAndAutoLogin,
    clearError,
    setSaveCredentials,
    setAutoLogin,
    refreshTransferHistory,
    deleteFileTransfer,
  }
}

export type AccountState = ReturnType<typeof createAccountState>

let shared: AccountState | null = null

/** The page's single account state. */
export function useAccount(): AccountState {
  shared ??= createAccountState({ bridge, storage: window.localStorage })
  return shared
}
