// Certificates, settings and page steps shared by the browser tests of the settings and encryption screens.
import { expect } from 'vitest'
import type { Page } from 'playwright-core'
import { signedInReplies } from '../fake/fakeProgram'
import type { Reply } from '../fake/fakeProgram'
import type { Harness, Session } from './harness'
import { defaultSettings } from '../../src/types/certificates'

export const LOCALES = ['en', 'fr', 'de', 'nl', 'es', 'pt', 'it'] as const

export function certificate(overrides: Record<string, unknown> = {}) {
  return {
    firstName: '',
    lastName: '',
    serialNumber: '0a1b2c',
    commonName: 'Alice Martin',
    emailAddress: 'alice@example.org',
    issuerOrganization: 'Example CA',
    issuerCountry: 'FR',
    issuerName: 'Example Issuing CA',
    storage: { type: 'unknown' },
    id: 'id-alice',
    ...overrides,
  }
}

export const BOB = certificate({
  serialNumber: '0b0b',
  commonName: 'Bob Durand',
  firstName: 'Bob',
  lastName: 'Durand',
  issuerOrganization: '',
  id: 'id-bob',
})

export function settings(overrides: Record<string, unknown> = {}) {
  return { ...defaultSettings(), ...overrides }
}

export const settingsReply = (s = settings()) => ({ success: true, settings: s, errorKey: null })
export const listReply = (certificates: unknown[]) => ({ success: true, certificates, errorKey: null })

/** A signed-in program with settings and certificate commands that answer. */
export function vaultReplies(extra: Record<string, Reply> = {}): Record<string, Reply> {
  return {
    ...signedInReplies(),
    get_settings: settingsReply(),
    save_settings: settingsReply(),
    save_identity: settingsReply(),
    list_certificates: listReply([]),
    list_identity_certificates: listReply([]),
    ...extra,
  }
}

export type Calls = Session['fakeCalls']

export async function callsOf(calls: Calls, name: string) {
  return (await calls()).filter((c) => c.name === name)
}

export async function countOf(calls: Calls, name: string) {
  return (await callsOf(calls, name)).length
}

/** Opens the page signed in and shows one tab once the start-up sign-in has landed on Encryption. */
export async function openTab(
  harness: Harness,
  tab: 'settings' | 'encryption',
  options: Parameters<Harness['open']>[0] = {},
): Promise<Session & { callsBefore: number }> {
  const session = await harness.open(options)
  const active = () => session.page.locator('.tab-button.active').getAttribute('data-tab')
  // The start-up sign-in is several calls: on a loaded machine it outlasts the poll's default second.
  await expect.poll(active, { timeout: 10_000 }).toBe('encryption')
  const callsBefore = (await session.fakeCalls()).length
  if (tab !== 'encryption') await session.page.locator(`.tab-button[data-tab=${tab}]`).click()
  return { ...session, callsBefore }
}

export const reportText = (page: Page) => page.locator('.report-message').innerText()
export const reportShown = (page: Page) => page.locator('.report-message').count()
