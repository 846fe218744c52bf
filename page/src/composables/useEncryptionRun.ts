// Whether an encryption call is running. The page shell keeps the user on the encryption screen
// until it ends, because its reply holds the only copy of the generated password.
import { readonly, ref } from 'vue'

const running = ref(false)

export function useEncryptionRun() {
  return {
    encryptionRunning: readonly(running),
    setEncryptionRunning(on: boolean): void {
      running.value = on
    },
  }
}
