// Small steps shared by the screen tests: pushing window events, reading calls, choosing tabs.
import { expect } from 'vitest'
import type { Page } from 'playwright-core'
import type { Session } from './harness'

type Call = { kind: string; name: string; args: Record<string, unknown> }

export const activeTab = (page: Page) => page.locator('.tab-button.active').getAttribute('data-tab')
export const tabs = (page: Page) =>
  page.locator('.tab-button').evaluateAll((els) => els.map((e) => e.getAttribute('data-tab')))

export function emit(page: Page, event: 'drag-drop' | 'drag-over' | 'drag-leave', detail: unknown) {
  return page.evaluate(
    ([e, d]) => (window as unknown as { __fake: { emit: (e: string, d: unknown) => void } }).__fake.emit(e, d),
    [event, detail] as const,
  )
}

export const drop = (page: Page, ...paths: string[]) => emit(page, 'drag-drop', { paths, position: { x: 10, y: 10 } })

export async function callsOf(session: Session, name: string): Promise<Call[]> {
  return (await session.fakeCalls()).filter((c) => c.name === name)
}

export async function argsOf(session: Session, name: string): Promise<Record<string, unknown>[]> {
  return (await callsOf(session, name)).map((c) => c.args)
}

export async function waitForCalls(session: Session, name: string, count = 1): Promise<void> {
  await expect.poll(async () => (await callsOf(session, name)).length).toBeGreaterThanOrEqual(count)
}

/** Shows a tab once the start-up check has settled (the check may move to Encryption when it signs in). */
export async function showTab(session: Session, tab: string, startTab: string): Promise<void> {
  await expect.poll(() => activeTab(session.page)).toBe(startTab)
  await waitForCalls(session, 'get_transfer_limits')
  await session.page.locator(`.tab-button[data-tab=${tab}]`).click()
}

export const reportText = (page: Page) =>
  page.locator('.report-message').count().then((n) => (n ? page.locator('.report-message').innerText() : ''))

export function setReply(page: Page, name: string, reply: unknown) {
  return page.evaluate(
    ([n, r]) => (window as unknown as { __fake: { setReply: (n: string, r: unknown) => void } }).__fake.setReply(n, r),
    [name, reply] as const,
  )
}

export function hold(page: Page, name: string) {
  return page.evaluate((n) => (window as unknown as { __fake: { hold: (n: string) => void } }).__fake.hold(n), name)
}

export function pendingCount(page: Page, name: string) {
  return page.evaluate(
    (n) => (window as unknown as { __fake: { pendingCount: (n: string) => number } }).__fake.pendingCount(n),
    name,
  )
}

/** One row of the transfer history as the program sends it. */
export function transfer(id: string, overrides: Record<string, unknown> = {}) {
  return {
    id,
    recipientEmail: `bob-${id}@example.org`,
    originalFilename: `file-${id}.pdf.cry`,
    expiresAt: '2026-12-20T10:00:00Z',
    downloadedAt: null,
    fileDeletedAt: null,
    status: 'available',
    isPresent: true,
    isActive: true,
    ...overrides,
  }
}
