// Replies of the decryption commands shared by the browser tests.

/** The description of a password-encrypted document, as `get_file_info` answers it. */
export function fileInfo(overrides: Record<string, unknown> = {}) {
  return {
    version: '4',
    cipherAlgo: 'AES-GCM_AAD_256',
    encryptionMode: 'PASSWORD',
    kdfAlgo: 'PBKDF2',
    fileName: 'report.pdf',
    isStreaming: false,
    chunkCount: null,
    encryptedSize: 1536000,
    supportsCertificate: false,
    ...overrides,
  }
}

/** A successful `decrypt_file` reply. */
export const decrypted = (outputPath = '/home/u/docs/report.pdf') => ({
  success: true,
  outputPath,
  fileName: 'report.pdf',
  errorKey: null,
  errorMessage: null,
})
