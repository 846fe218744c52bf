import { createWebkitBridge, HANDLER_NAME } from '../../src/bridge/webkit'
import { createAccountState } from '../../src/composables/useAccount'
import { FakeProgram } from '../fake/fakeProgram'
import type { FakeConfig } from '../fake/fakeProgram'

/** Installs a fresh fake program on the test window. */
export function installFake(config: FakeConfig = {}): FakeProgram {
  return new FakeProgram(window, config).install(HANDLER_NAME)
}

/** A fresh account state talking through the real bridge to a fake program. */
export function accountWithFake(config: FakeConfig = {}, stored: Record<string, string | undefined> = {}) {
  localStorage.clear()
  for (const [key, value] of Object.entries(stored)) if (value !== undefined) localStorage.setItem(key, value)
  const fake = installFake(config)
  const account = createAccountState({ bridge: createWebkitBridge(), storage: localStorage })
  return { fake, account }
}

export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0))
