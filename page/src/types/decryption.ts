// Records of the file-information and decryption commands.

export interface FileInfoResponse {
  version: string
  cipherAlgo: string
  encryptionMode: string
  kdfAlgo: string | null
  fileName: string
  isStreaming: boolean
  chunkCount: number | null
  encryptedSize: number
  supportsCertificate: boolean
}

export interface DecryptionResponse {
  success: boolean
  outputPath: string | null
  fileName?: string | null
  errorKey: string | null
  errorMessage?: string | null
}
