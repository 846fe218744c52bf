// Layout in every language: what a user needs to read is never cut, labels keep to one line, and the
// action rows and sharing buttons look the same wherever they appear.
import { describe, expect, it } from 'vitest'
import type { Locator, Page } from 'playwright-core'
import { sampleUser, signedInReplies } from '../fake/fakeProgram'
import { decrypted, fileInfo } from './decryptionFixtures'
import { accessibilityFindings } from './accessibility'
import { useHarness } from './harness'
import { drop, showTab, transfer, waitForCalls } from './steps'
import { LOCALES, certificate, listReply, openTab, settings, settingsReply, vaultReplies } from './vaultFixtures'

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

/** The focused element's place among `items`, whether it draws a focus ring, how far that ring reaches past the
 * visible box of the `list` that scrolls it (0 when whole), and the list's scrolling. */
function focusedRing(page: Page, list: string, items: string) {
  return page.evaluate(([selector, itemSelector]) => {
    const element = document.activeElement as HTMLElement
    const scroller = element.closest(selector)!
    const style = getComputedStyle(element)
    const reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset)
    const box = element.getBoundingClientRect()
    const frame = scroller.getBoundingClientRect()
    const left = frame.left + scroller.clientLeft
    const top = frame.top + scroller.clientTop
    const cut = Math.max(
      0,
      left - (box.left - reach),
      top - (box.top - reach),
      box.right + reach - (left + scroller.clientWidth),
      box.bottom + reach - (top + scroller.clientHeight),
    )
    return {
      index: [...document.querySelectorAll(itemSelector)].indexOf(element),
      ring: element.matches(':focus-visible') && style.outlineStyle !== 'none' && reach > 0,
      cut,
      scrollTop: scroller.scrollTop,
      end: scroller.scrollHeight - scroller.clientHeight,
    }
  }, [list, items] as const)
}

/** Focuses item `from` of the list's `items` without scrolling, then scrolls the `list` so that item `to` is half in
 * view at the edge it will come in from. */
function halfInView(page: Page, list: string, items: string, from: number, to: number) {
  return page.evaluate(
    ([listSelector, itemSelector, f, t]) => {
      const all = document.querySelectorAll<HTMLElement>(itemSelector)
      all[f].focus({ preventScroll: true })
      const box = all[t].getBoundingClientRect()
      const scroller = all[t].closest<HTMLElement>(listSelector)!
      const top = scroller.getBoundingClientRect().top + scroller.clientTop
      const edge = t > f ? top + scroller.clientHeight : top
      scroller.scrollTop += box.top + box.height / 2 - edge
    },
    [list, items, from, to] as const,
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

  // Tab and Shift+Tab scroll the focused item in with the web view's own scrolling. An item half in view is
  // scrolled only as far as its edge: the ring around it must come in too, at either end of the list.
  it.each([
    {
      list: '.certificate-list',
      // The cards are the list's rows: the first and the last one take it to its very ends.
      rows: true,
      items: '.certificate-selector .certificate-card',
      open: async () => {
        const people = [1, 2, 3, 4, 5].map((n) => certificate({ serialNumber: `0${n}`, id: `c${n}`, commonName: `Person ${n}` }))
        const s = await openTab(harness, 'settings', {
          fake: { replies: vaultReplies({ list_identity_certificates: listReply(people) }) },
        })
        await s.page.locator('.no-identity').click()
        await s.page.locator('.certificate-selector .modal-title').click()
        return s
      },
    },
    {
      list: '.transfer-list',
      rows: false,
      items: '.transfer-delete',
      open: async () => {
        const transfers = Array.from({ length: 10 }, (_, n) => transfer(`t${n}`))
        const s = await harness.open({
          fake: { replies: { ...signedInReplies(), get_transfer_history: { success: true, transfers, storageUsed: 0, errorKey: null } } },
        })
        await showTab(s, 'account', 'encryption')
        return s
      },
    },
  ])('the focus ring of an item of $list comes into view whole', async ({ list, items, rows, open }) => {
    const s = await open()
    const { page } = s
    const elements = page.locator(items)
    await expect.poll(() => elements.count()).toBeGreaterThan(4)
    const count = await elements.count()
    // Reach the first item by the keyboard, so that it draws its ring.
    await elements.nth(1).focus()
    await page.keyboard.press('Shift+Tab')
    expect(await focusedRing(page, list, items)).toMatchObject({ index: 0, ring: true, scrollTop: 0, cut: 0 })

    await halfInView(page, list, items, count - 2, count - 1)
    await page.keyboard.press('Tab')
    const last = await focusedRing(page, list, items)
    expect(last.end).toBeGreaterThan(0)
    expect(last).toMatchObject({ index: count - 1, ring: true, cut: 0 })
    if (rows) expect(last.scrollTop).toBe(last.end)
    await s.screenshot(`ring-last-item-${list.slice(1)}`)

    await halfInView(page, list, items, 1, 0)
    await page.keyboard.press('Shift+Tab')
    const first = await focusedRing(page, list, items)
    expect(first).toMatchObject({ index: 0, ring: true, cut: 0 })
    if (rows) expect(first.scrollTop).toBe(0)
  })

  it('the focus ring of a control the content area scrolls into view comes in whole', async () => {
    const identity = settings({ myIdSerialNumber: '22', myIdCommonName: 'Work Key', myIdStorage: { type: 'keychain' } })
    const s = await openTab(harness, 'settings', { fake: { replies: vaultReplies({ get_settings: settingsReply(identity) }) } })
    const { page } = s
    await page.setViewportSize({ width: 800, height: 420 })
    // The identity card between the last choice above it and the check box below it.
    const items = '.setting-select, .identity-card, .allow-no-sender'
    const card = await page.locator(items).evaluateAll((els) => els.findIndex((e) => e.matches('.identity-card')))
    await page.locator('.identity-card').focus()
    await page.keyboard.press('Shift+Tab')
    await halfInView(page, '.content', items, card - 1, card)
    await page.keyboard.press('Tab')
    expect(await focusedRing(page, '.content', items)).toMatchObject({ index: card, ring: true, cut: 0 })
    await s.screenshot('ring-identity-card-content')
    await halfInView(page, '.content', items, card + 1, card)
    await page.keyboard.press('Shift+Tab')
    expect(await focusedRing(page, '.content', items)).toMatchObject({ index: card, ring: true, cut: 0 })
  })

  it('"No certificate selected" keeps its contrast under the pointer', async () => {
    const s = await openTab(harness, 'settings', { fake: { replies: vaultReplies() } })
    await s.page.locator('.no-identity').hover()
    await s.page.waitForTimeout(300)
    expect(await accessibilityFindings(s.page)).toEqual([])
  })
})

