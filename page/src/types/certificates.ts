// Records exchanged with the certificate and settings commands.

export type StorageType = { type: 'token'; slot: string } | { type: 'keychain' } | { type: 'unknown' }

export interface CertificateDetail {
  firstName: string
  lastName: string
  serialNumber: string
  commonName: string
  emailAddress: string | null
  issuerOrganization: string
  issuerCountry: string
  issuerName: string
  storage: StorageType | null
  id: string
}

export interface CertificateListResponse {
  success: boolean
  certificates: CertificateDetail[]
  errorKey: string | null
}

export interface CertificateImportResponse {
  success: boolean
  certificate: CertificateDetail | null
  errorKey: string | null
}

export interface VaultSettings {
  cipherAlgo: string
  pbkdfAlgo: string
  encryptionMode: string
  encryptedFileFormat: string
  myIdSerialNumber: string | null
  myIdCommonName: string | null
  myIdIssuerOrganization: string | null
  myIdIssuerCountry: string | null
  myIdIssuerName: string | null
  myIdStorage: StorageType
  allowEncryptionWithoutSenderCert: boolean
  myLanguage: string
}

export interface SettingsResponse {
  success: boolean
  settings: VaultSettings | null
  errorKey: string | null
}

export function defaultSettings(): VaultSettings {
  return {
    cipherAlgo: 'AES-GCM_AAD_256',
    pbkdfAlgo: 'PBKDF2',
    encryptionMode: 'PASSWORD',
    encryptedFileFormat: 'cry',
    myIdSerialNumber: null,
    myIdCommonName: null,
    myIdIssuerOrganization: null,
    myIdIssuerCountry: null,
    myIdIssuerName: null,
    myIdStorage: { type: 'unknown' },
    allowEncryptionWithoutSenderCert: false,
    myLanguage: 'en',
  }
}

/** Two records name the same certificate when serial number and common name both match; ids never do. */
export function sameCertificate(a: CertificateDetail | null | undefined, b: CertificateDetail | null | undefined): boolean {
  return !!a && !!b && a.serialNumber === b.serialNumber && a.commonName === b.commonName
}
