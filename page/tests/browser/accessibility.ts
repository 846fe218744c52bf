// The accessibility checker, run inside the page under test on the state it shows.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import type { Page } from 'playwright-core'

// The checker defers its steps with setTimeout, which a test's paused clock would hold forever: inside the
// checker, a deferred step runs on the next message turn instead, and a delay (only its own give-up timers
// use one) never fires.
const CHECKER_SOURCE = `(() => {
  const channel = new MessageChannel()
  const due = new Map()
  let last = 0
  channel.port1.onmessage = (message) => {
    const step = due.get(message.data)
    due.delete(message.data)
    if (step) step()
  }
  const setTimeout = (step, delay = 0, ...args) => {
    const id = ++last
    if (delay <= 1) {
      due.set(id, () => step(...args))
      channel.port2.postMessage(id)
    }
    return id
  }
  const clearTimeout = (id) => due.delete(id)
  ${readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')}
})()`

/** The findings a user of a screen reader or of the keyboard alone is blocked or slowed down by. */
const BLOCKING = ['moderate', 'serious', 'critical']

/** Moderate, serious and critical findings on what the page shows now, one line each: rule, impact, elements. */
export async function accessibilityFindings(page: Page): Promise<string[]> {
  // Evaluated through the driver, not as a script element: the page's content-security policy stays in force.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(CHECKER_SOURCE)
  return page.evaluate(async (blocking) => {
    type Node = { target: unknown[]; any: { data?: { fgColor?: string; bgColor?: string; contrastRatio?: number } | null }[] }
    type Finding = { id: string; impact: string | null; nodes: Node[] }
    // A contrast finding tells its colours, which is what a fix needs.
    const describe = (node: Node) => {
      const data = node.any.find((check) => check.data?.contrastRatio)?.data
      const where = node.target.join(' ')
      return data ? `${where} [${data.fgColor} on ${data.bgColor}: ${data.contrastRatio}]` : where
    }
    const checker = (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<{ violations: Finding[] }> } })
      .axe
    const { violations } = await checker.run(document, { resultTypes: ['violations'] })
    return violations
      .filter((v) => blocking.includes(v.impact ?? ''))
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map(describe).join(' | ')}`)
  }, BLOCKING)
}
