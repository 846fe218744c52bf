// Layout in every language: what a user needs to read is never cut, labels keep to one line, and the
// action rows and sharing buttons look the same wherever they appear.
import { describe, expect, it } from 'vitest'
import type { Locator } from 'playwright-core'
import { sampleUser, signedInReplies } from '../fake/fakeProgram'
import { decrypted, fileInfo } from './decryptionFixtures'
import { accessibilityFindings } from './accessibility'
import { useHarness } from './harness'
import { drop, waitForCalls } from './steps'
import { LOCALES, certificate, listReply, openTab, vaultReplies } from './vaultFixtures'

const harness = useHarness()

/** The encryption screen of a signed-in user, once it listens to window drops. */
async function openEncryption(replies: Record<string, unknown>) {
  const s = await harness.open({ fake: { replies: vaultReplies(replies) } })
  await expect.poll(() => s.page.locator('.tab-button.active').getAttribute('data-tab')).toBe('encryption')
  await waitForCalls(s, 'get_settings')
  await s.page.waitForTimeout(50)
  return s
}

/** Labels of the elements whose text is cut (an ellipsis or hidden overflow) or sticks out of `container`. */
function cutTexts(elements: Locator, container: string): Promise<string[]> {
  return elements.evaluateAll(
    (els, outer) =>
      els
        .filter((el) => {
          const box = el.getBoundingClientRect()
          const bounds = el.closest(outer)!.getBoundingClientRect()
          const clipped = el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight
          return clipped || box.left < bounds.left - 0.5 || box.right > bounds.right + 0.5
        })
        .map((el) => el.textContent ?? ''),
    container,
  )
}

/** Texts of the buttons whose label runs over more than one line. */
function wrappedLabels(buttons: Locator): Promise<string[]> {
  return buttons.evaluateAll((els) =>
    els
      .filter((el) =>
        [...el.childNodes].some((node) => {
          if (node.nodeType !== Node.TEXT_NODE || !node.textContent?.trim()) return false
          const range = document.createRange()
          range.selectNodeContents(node)
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1
        }),
      )
      .map((el) => el.textContent?.trim() ?? ''),
  )
}

/** Kinds of the row's buttons from left to right, each followed by "below" when it is not beside the first. */
const orderOf = (row: Locator) =>
  row.locator('button').evaluateAll((els) => {
    const boxes = els.map((el) => ({ box: el.getBoundingClientRect(), primary: el.classList.contains('button-primary') }))
    const top = Math.min(...boxes.map((b) => b.box.top))
    return boxes
      .sort((a, b) => a.box.top - b.box.top || a.box.left - b.box.left)
      .map((b) => (b.primary ? 'primary' : 'secondary') + (Math.abs(b.box.top - top) > 1 ? ' below' : ''))
  })

describe('profile', () => {
  it.each(LOCALES)('every label and value is shown whole in %s', async (code) => {
    const user = sampleUser({
      username: 'maximilian.mustermann',
      email: 'maximilian.mustermann@example.org',
      lastLoginDate: '2026-12-22T23:59:00Z',
      storagePlan: 'giga_year',
      storagePlanExpiry: '2027-09-30T10:00:00Z',
      storageUsed: 987_654_321,
    })
    const s = await harness.open({ storage: { locale: code }, fake: { replies: signedInReplies(user) } })
    const { page } = s
    await expect.poll(() => page.locator('.tab-button.active').getAttribute('data-tab')).toBe('encryption')
    await page.locator('.tab-button[data-tab=account]').click()
    await page.locator('.profile-row[data-row=storage]').waitFor()
    // The account panel widens as the profile comes in.
    await page.waitForTimeout(400)
    const texts = page.locator('.profile-row > span')
    expect(await texts.count()).toBe(14)
    expect(await cutTexts(texts, '.profile-card')).toEqual([])
    expect(await page.locator('[data-row=expiry] .profile-value').innerText()).toContain('2027')
    expect(await page.locator('[data-row=lastLogin] .profile-value').innerText()).toMatch(/59/)
    await s.screenshot(`profile-long-values-${code}`)
  })
})

describe('action rows', () => {
  it.each(LOCALES)('decryption: two buttons side by side, Cancel first, each label on one line, in %s', async (code) => {
    const s = await harness.open({
      storage: { locale: code },
      fake: {
        replies: {
          get_file_info: fileInfo(),
          decrypt_file: decrypted(),
        },
      },
    })
    const { page } = s
    await waitForCalls(s, 'get_stored_credentials')
    await page.locator('.tab-button[data-tab=decryption]').click()
    await page.locator('.file-selector').waitFor()
    await drop(page, '/tmp/report.pdf.cry')
    await page.locator('.password-control').fill('secret')
    const row = page.locator('.decryption-actions')
    expect(await orderOf(row)).toEqual(['secondary', 'primary'])
    expect(await wrappedLabels(row.locator('button'))).toEqual([])

    await page.locator('.decrypt-button').click()
    await page.locator('.another-button').waitFor()
    expect(await orderOf(row)).toEqual(['secondary', 'primary'])
    expect(await wrappedLabels(row.locator('button'))).toEqual([])
  })

  it('encryption: Cancel before Encrypt, as on the decryption screen', async () => {
    const s = await openEncryption({ get_file_size: 1234 })
    await drop(s.page, '/home/alice/report.pdf')
    await s.page.locator('.encrypt-button').waitFor()
    expect(await orderOf(s.page.locator('.encryption-view .actions'))).toEqual(['secondary', 'primary'])
  })
})

describe('sharing', () => {
  it('a used sharing button keeps its done look under the pointer', async () => {
    const s = await openEncryption({
      get_file_size: 1234,
      encrypt_file: { success: true, outputPath: '/tmp/r.pdf.cry', password: 'pw', errorKey: null, errorMessage: null },
      upload_file: { success: true, transferId: 't', expiresAt: null, storageUsed: 1, errorKey: null },
    })
    const { page } = s
    await drop(page, '/tmp/r.pdf')
    await page.locator('.encrypt-button').click()
    await page.locator('.transfer-button').click()
    await page.locator('.email-input').fill('bob@example.org')
    await page.locator('.transfer-send').click()
    const done = page.locator('.transfer-button.sent')
    await done.waitFor()

    const look = () =>
      done.evaluate((el) => {
        const style = getComputedStyle(el)
        return [style.backgroundColor, style.borderColor, style.color, style.cursor]
      })
    await page.mouse.move(0, 0)
    await page.waitForTimeout(300)
    const away = await look()
    await done.hover()
    await page.waitForTimeout(300)
    expect(await look()).toEqual(away)
    await s.screenshot('encryption-shared-under-pointer-en')
  })
})

/** The lines a value is drawn on, as the text of each. */
function renderedLines(value: Locator): Promise<string[]> {
  return value.evaluate((el) => {
    const lines: { top: number; text: string }[] = []
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < (node.textContent ?? '').length; i++) {
        const range = document.createRange()
        range.setStart(node, i)
        range.setEnd(node, i + 1)
        const top = Math.round(range.getBoundingClientRect().top)
        const line = lines.find((l) => Math.abs(l.top - top) < 4)
        if (line) line.text += node.textContent![i]
        else lines.push({ top, text: node.textContent![i] })
      }
    }
    return lines.sort((a, b) => a.top - b.top).map((l) => l.text)
  })
}

describe('values, rings and colours', () => {
  it('a profile e-mail breaks only where it does not fit, and then after one of its separators', async () => {
    const address = 'alice.martin-durand@example.org'
    const s = await harness.open({
      storage: { locale: 'es' },
      fake: { replies: { ...signedInReplies(sampleUser({ email: address })) } },
    })
    const { page } = s
    await expect.poll(() => page.locator('.tab-button.active').getAttribute('data-tab')).toBe('encryption')
    await page.locator('.tab-button[data-tab=account]').click()
    const value = page.locator('[data-row=email] .profile-value')
    await value.waitFor()
    // From roomy to narrow: wherever a break comes, the line before it ends on a separator.
    const broken: string[][] = []
    for (let width = 800; width >= 520; width -= 8) {
      await page.setViewportSize({ width, height: 750 })
      const lines = await renderedLines(value)
      expect(lines.join('')).toBe(address)
      if (lines.length > 1) broken.push(lines)
      for (const line of lines.slice(0, -1)) expect(line, `${width}px: ${lines.join(' / ')}`).toMatch(/[@.\-_]$/)
    }
    expect(broken.length).toBeGreaterThan(0)
    expect(await value.innerText()).toBe(address)
  })

  it('the focus ring of a certificate card is whole inside the scrolling list', async () => {
    const people = [1, 2, 3, 4, 5].map((n) => certificate({ serialNumber: `0${n}`, id: `c${n}`, commonName: `Person ${n}` }))
    const { page } = await openTab(harness, 'settings', {
      fake: { replies: vaultReplies({ list_identity_certificates: listReply(people) }) },
    })
    await page.locator('.no-identity').click()
    const cards = page.locator('.certificate-selector .certificate-card')
    await expect.poll(() => cards.count()).toBe(5)
    await page.locator('.certificate-selector .modal-title').click()
    // Tab brings the first card to the keyboard focus: its ring must show whole, not cut by the list.
    await cards.first().focus()
    await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Tab')
    const overflow = await cards.first().evaluate((card) => {
      const style = getComputedStyle(card)
      const ring = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset)
      const box = card.getBoundingClientRect()
      const list = card.closest('.certificate-list')!
      const outer = list.getBoundingClientRect()
      const left = outer.left + list.clientLeft
      const top = outer.top + list.clientTop
      return {
        focused: card.matches(':focus-visible') && style.outlineStyle !== 'none',
        cut: Math.max(left - (box.left - ring), top - (box.top - ring), box.right + ring - (left + list.clientWidth)),
      }
    })
    expect(overflow.focused).toBe(true)
    expect(overflow.cut).toBeLessThanOrEqual(0)
  })

  it('"No certificate selected" keeps its contrast under the pointer', async () => {
    const s = await openTab(harness, 'settings', { fake: { replies: vaultReplies() } })
    await s.page.locator('.no-identity').hover()
    await s.page.waitForTimeout(300)
    expect(await accessibilityFindings(s.page)).toEqual([])
  })
})

