import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { SIGNED_OUT_REPLIES, sampleUser, signedInReplies } from '../fake/fakeProgram'
import { useHarness } from './harness'
import type { Harness, Session } from './harness'

const harness = useHarness()
let session: Session | null = null

async function open(options: Parameters<Harness['open']>[0] = {}): Promise<Session> {
  session = await harness.open(options)
  return session
}

/** A program signed in at start whose sign-out removes the token: a later start-up check finds none. */
function signedOutAfterLogout() {
  const replies = signedInReplies()
  replies.check_auth_status = { $sequence: [replies.check_auth_status, SIGNED_OUT_REPLIES.check_auth_status] }
  return replies
}

const tabs = (page: Page) => page.locator('.tab-button').evaluateAll((els) => els.map((e) => e.getAttribute('data-tab')))
const activeTab = (page: Page) => page.locator('.tab-button.active').getAttribute('data-tab')

/** The page does not grow wider than the window, and the element ends inside it. */
async function expectWithinWindow(page: Page, css: string) {
  const sizes = await page.evaluate(
    (selector) => ({
      page: document.documentElement.scrollWidth,
      element: document.querySelector(selector)!.getBoundingClientRect().right,
      window: window.innerWidth,
    }),
    css,
  )
  expect(sizes.page).toBeLessThanOrEqual(sizes.window)
  expect(sizes.element).toBeLessThanOrEqual(sizes.window)
}

async function settled(page: Page, calls: () => Promise<{ name: string }[]>, name: string, count = 1) {
  await expect.poll(async () => (await calls()).filter((c) => c.name === name).length).toBeGreaterThanOrEqual(count)
  await page.waitForTimeout(50)
}

describe('page shell in Chromium', () => {
  it('starts signed out on Account with the Decryption and Account tabs', async () => {
    const { page, fakeCalls, screenshot, consoleLines } = await open()
    await settled(page, fakeCalls, 'get_stored_credentials')
    expect(await tabs(page)).toEqual(['decryption', 'account'])
    expect(await activeTab(page)).toBe('account')
    await expect.poll(() => page.locator('.app-footer').innerText()).toContain('Vantorel Radir v4.0.0')
    expect(await page.locator('.user-section').count()).toBe(0)
    expect(await page.locator('.update-banner').count()).toBe(0)
    expect(await page.title()).toBe('Vantorel Radir')
    const names = (await fakeCalls()).map((c) => c.name)
    expect(names).toEqual(
      expect.arrayContaining(['app:version', 'get_transfer_limits', 'check_auth_status', 'get_stored_credentials']),
    )
    expect(consoleLines.filter((l) => /Update check failed|Failed to fetch versions/.test(l))).toEqual([])
    await screenshot('signed-out-en')
  })

  it('a start that signs in automatically switches to Encryption with all four tabs', async () => {
    const { page, screenshot } = await open({ fake: { replies: signedInReplies(sampleUser({ username: 'alice' })) } })
    await expect.poll(() => activeTab(page)).toBe('encryption')
    expect(await tabs(page)).toEqual(['settings', 'encryption', 'decryption', 'account'])
    expect(await page.locator('.user-name').innerText()).toBe('alice')
    expect(await page.locator('.logout-btn').getAttribute('title')).toBe('Sign out')
    await screenshot('signed-in-en')
  })

  it('a tab chosen during the start-up check gives way to Encryption when the check signs in', async () => {
    const { page, release } = await open({ fake: { replies: signedInReplies(), held: ['check_auth_status'] } })
    await page.locator('.tab-button[data-tab=decryption]').click()
    expect(await activeTab(page)).toBe('decryption')
    await release('check_auth_status')
    await expect.poll(() => activeTab(page)).toBe('encryption')
  })

  it.each([
    ['settings', 'account'],
    ['encryption', 'account'],
    ['decryption', 'decryption'],
    ['account', 'account'],
  ])('signing out on %s leaves %s current with two tabs', async (from, to) => {
    const { page, fakeCalls } = await open({ fake: { replies: signedOutAfterLogout() } })
    await expect.poll(() => activeTab(page)).toBe('encryption')
    await page.locator(`.tab-button[data-tab=${from}]`).click()
    await page.locator('.logout-btn').click()
    await expect.poll(() => tabs(page)).toEqual(['decryption', 'account'])
    expect(await activeTab(page)).toBe(to)
    expect((await fakeCalls()).filter((c) => c.name === 'logout')).toEqual([{ kind: 'command', name: 'logout', args: {} }])
    expect(await page.locator('.user-section').count()).toBe(0)
  })

  it('the sign-out button is disabled while the sign-out runs', async () => {
    const { page, release } = await open({ fake: { replies: signedOutAfterLogout(), held: ['logout'] } })
    await expect.poll(() => activeTab(page)).toBe('encryption')
    await page.locator('.logout-btn').click()
    expect(await page.locator('.logout-btn').isDisabled()).toBe(true)
    await release('logout')
    await expect.poll(() => page.locator('.user-section').count()).toBe(0)
  })

  it('switching language translates again a report line already shown', async () => {
    const { page, screenshot } = await open({
      fake: { replies: { ...signedInReplies(), logout: { $reject: 'bridge closed' } } },
    })
    await expect.poll(() => activeTab(page)).toBe('encryption')
    await page.locator('.logout-btn').click()
    const message = page.locator('.report-message')
    await expect.poll(() => message.innerText()).toBe('Network error. Check your connection.')
    // A failed sign-out keeps the user signed in.
    expect(await tabs(page)).toHaveLength(4)
    await page.locator('.language-select').selectOption('fr')
    await expect.poll(() => message.innerText()).toBe('Erreur réseau. Vérifiez votre connexion.')
    expect(await page.evaluate(() => localStorage.getItem('locale'))).toBe('fr')
    expect(await page.locator('.tab-button[data-tab=settings] .tab-label').innerText()).toBe('Paramètres')
    await screenshot('report-line-fr')
    // Changing tabs keeps the report line.
    await page.locator('.tab-button[data-tab=decryption]').click()
    expect(await message.innerText()).toBe('Erreur réseau. Vérifiez votre connexion.')
  })

  it('a long key without a message wraps on the report line instead of widening the window', async () => {
    const key = `BRENIK_ERROR_${'UNHEARD_OF'.repeat(40)}`
    const { page } = await open({ fake: { replies: { ...signedInReplies(), logout: { success: false, errorKey: key } } } })
    await expect.poll(() => activeTab(page)).toBe('encryption')
    await page.locator('.logout-btn').click()
    await expect.poll(() => page.locator('.report-message').innerText()).toBe(key)
    await expectWithinWindow(page, '.report-banner')
  })

  it('the chosen language is kept for the next start, without detection', async () => {
    const { page, consoleLines } = await open({ locale: 'de-DE' })
    await expect.poll(() => page.locator('.app-footer').innerText()).toContain('Vantorel Radir Version 4.0.0')
    expect(consoleLines).toContain('Initial locale: de')
    await page.locator('.language-select').selectOption('it')
    consoleLines.length = 0
    await page.reload()
    await expect.poll(() => page.locator('.language-select').inputValue()).toBe('it')
    expect(consoleLines.filter((l) => l.startsWith('System language detected:'))).toEqual([])
  })
})

describe('update notice', () => {
  const newer = { body: { vault: { version: '4.0.1', url: 'https://example.org/download' } } }

  it('shows a newer published version; Download opens the address and keeps the banner; Close removes it', async () => {
    const { page, fakeCalls, screenshot } = await open({ versions: newer })
    const banner = page.locator('.update-banner')
    await expect.poll(() => banner.count()).toBe(1)
    expect(await page.locator('.update-message').innerText()).toBe('New version (4.0.1) available')
    await page.waitForTimeout(400) // let the slide-in finish before the picture
    await screenshot('update-banner-en')
    await page.locator('.download-button').click()
    await expect
      .poll(async () => (await fakeCalls()).filter((c) => c.name === 'shell:open'))
      .toEqual([{ kind: 'shell', name: 'shell:open', args: { path: 'https://example.org/download' } }])
    expect(await banner.count()).toBe(1)
    expect(await page.locator('.dismiss-button').getAttribute('title')).toBe('Close')
    await page.locator('.dismiss-button').click()
    expect(await banner.count()).toBe(0)
  })

  it('a long published version wraps, and Download and Close stay in the window', async () => {
    const version = `4.${'0'.repeat(300)}1`
    const { page } = await open({ versions: { body: { vault: { version, url: 'https://example.org/download' } } } })
    await page.locator('.update-banner').waitFor()
    expect(await page.locator('.update-message').innerText()).toBe(`New version (${version}) available`)
    await expectWithinWindow(page, '.dismiss-button')
  })

  it('a failed open is only logged', async () => {
    const { page, consoleLines } = await open({
      versions: newer,
      fake: { replies: { 'shell:open': { $reject: 'shell:open not allowed' } } },
    })
    await page.locator('.download-button').click()
    await expect.poll(() => consoleLines.some((l) => l.startsWith('Failed to open download URL:'))).toBe(true)
    expect(await page.locator('.update-banner').count()).toBe(1)
  })

  it.each([
    ['no vault member', { body: { app: { version: '9.9.9' } } }, 'Update check failed:'],
    ['not JSON', { body: '<html>' }, 'Update check failed:'],
    ['status 500', { status: 500, body: {} }, 'Failed to fetch versions: 500'],
    ['no download address', { body: { vault: { version: '4.0.1', url: '' } } }, null],
    ['same version', { body: { vault: { version: '4.0.0', url: 'https://example.org' } } }, null],
  ])('%s: no banner', async (_, versions, line) => {
    const { page, consoleLines, fakeCalls } = await open({ versions })
    await settled(page, fakeCalls, 'get_stored_credentials')
    await page.waitForTimeout(200)
    expect(await page.locator('.update-banner').count()).toBe(0)
    const logged = consoleLines.filter((l) => /Update check failed:|Failed to fetch versions:/.test(l))
    if (line === null) expect(logged).toEqual([])
    else expect(logged[0]).toContain(line)
  })
})

describe('languages', () => {
  const footers: Record<string, string> = {
    en: 'Vantorel Radir v4.0.0',
    fr: 'Vantorel Radir v4.0.0',
    de: 'Vantorel Radir Version 4.0.0',
    nl: 'Vantorel Radir Versie 4.0.0',
    es: 'Vantorel Radir Versión 4.0.0',
    pt: 'Vantorel Radir Versão 4.0.0',
    it: 'Vantorel Radir Versione 4.0.0',
  }

  it.each(Object.keys(footers))('the signed-in shell in %s', async (code) => {
    const { page, screenshot } = await open({
      storage: { locale: code },
      fake: { replies: signedInReplies() },
      versions: { body: { vault: { version: '4.1.0', url: 'https://example.org/download' } } },
    })
    await expect.poll(() => activeTab(page)).toBe('encryption')
    await expect.poll(() => page.locator('.app-footer').innerText()).toContain(footers[code])
    expect(await page.locator('.language-select').inputValue()).toBe(code)
    const labels = await page.locator('.tab-label').allInnerTexts()
    expect(labels).toHaveLength(4)
    for (const label of labels) expect(label).not.toMatch(/^tabs\./)
    const options = await page.locator('.language-select option').allInnerTexts()
    expect(options).toEqual(['Français', 'English', 'Deutsch', 'Nederlands', 'Español', 'Português', 'Italiano'])
    await expect.poll(() => page.locator('.update-banner').count()).toBe(1)
    expect(await page.locator('.update-message').innerText()).toContain('4.1.0')
    await page.waitForTimeout(400)
    await screenshot(`signed-in-${code}`)
  })
})
