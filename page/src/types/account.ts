// Records exchanged with the account and transfer commands.

export type StoragePlan = 'free' | 'giga_month' | 'giga_year'

export interface UserState {
  isAuthenticated: boolean
  username: string
  email: string
  lastLoginDate: string | null
  smsCredit: number
  storagePlan: StoragePlan
  storagePlanExpiry: string | null
  storageUsed: number
  accountState?: string
  saveCredentials?: boolean
  autoLogin?: boolean
}

export interface LoginResponse {
  success: boolean
  user: UserState | null
  errorKey: string | null
}

export interface AccountActionResponse {
  success: boolean
  errorKey: string | null
}

export interface AuthStatusResponse {
  success: boolean
  isAuthenticated: boolean
  tokenStatus: string
  timeRemainingSeconds: number | null
  errorKey: string | null
}

export interface StoredCredentialsResponse {
  success: boolean
  hasCredentials: boolean
  email: string | null
  errorKey: string | null
}

export interface FileTransferDto {
  id: string
  recipientEmail: string
  originalFilename: string
  expiresAt: string
  downloadedAt: string | null
  fileDeletedAt: string | null
  status: string
  isPresent: boolean
  isActive: boolean
}

export interface TransferHistoryResponse {
  success: boolean
  transfers: FileTransferDto[]
  storageUsed: number | null
  errorKey: string | null
}

export interface DeleteTransferResponse {
  success: boolean
  storageUsed: number | null
  errorKey: string | null
}

export interface TransferLimits {
  maxFilesFree: number
  maxFilesGiga: number
  maxSizeFree: number
  maxSizeGiga: number
  expiryHoursFree: number
  expiryHoursGiga: number
  storageSizeGiga: number
}

export interface AutoLoginResult {
  success: boolean
  autoLoggedIn: boolean
  hasStoredCredentials?: boolean
  storedEmail?: string | null
}
