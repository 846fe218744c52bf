// Browser entry of the fake program: bundled into an init script by the browser tests.
import { HANDLER_NAME } from '../../src/bridge/webkit'
import { FakeProgram } from './fakeProgram'
import type { FakeConfig } from './fakeProgram'

declare global {
  interface Window {
    __fakeConfig?: FakeConfig
    __fake?: FakeProgram
  }
}

window.__fake = new FakeProgram(window, window.__fakeConfig ?? {}).install(HANDLER_NAME)
