import { describe, expect, it } from 'vitest'
import { useHarness } from './harness'
import type { Harness } from './harness'
import {
  LOCALES,
  callsOf,
  certificate,
  countOf,
  listReply,
  openTab,
  reportShown,
  reportText,
  settings,
  settingsReply,
  vaultReplies,
} from './vaultFixtures'

const harness = useHarness()

async function openSettings(replies: Record<string, unknown> = {}, options: Parameters<Harness['open']>[0] = {}) {
  const opened = await openTab(harness, 'settings', { ...options, fake: { replies: vaultReplies(replies) } })
  await expect.poll(() => opened.page.locator('.settings-view .crypto-section').count()).toBe(1)
  return opened
}

const select = (field: string) => `.setting-select[data-field=${field}]`

describe('settings screen', () => {
  it('loads once, saves the loaded record once, then one save per real change', async () => {
    const stored = settings({ cipherAlgo: 'SOMETHING-ELSE', myLanguage: 'pt', encryptedFileFormat: 'zip' })
    const { page, fakeCalls, screenshot, callsBefore } = await openSettings({ get_settings: settingsReply(stored) })
    await expect.poll(() => countOf(fakeCalls, 'save_settings')).toBe(1)
    const sinceTab = (await fakeCalls()).slice(callsBefore).map((c) => c.name)
    expect(sinceTab).toEqual(['get_settings', 'save_settings'])
    expect((await callsOf(fakeCalls, 'save_settings'))[0].args).toEqual({ settings: stored })
    // An unknown stored cipher shows no choice and is sent back as it was.
    expect(await page.locator(select('cipherAlgo')).evaluate((e) => (e as HTMLSelectElement).selectedIndex)).toBe(-1)
    expect(await page.locator(select('encryptedFileFormat')).inputValue()).toBe('zip')
    await screenshot('settings-en')

    await page.selectOption(select('cipherAlgo'), 'CHACHA20-POLY1305')
    await expect.poll(() => countOf(fakeCalls, 'save_settings')).toBe(2)
    expect((await callsOf(fakeCalls, 'save_settings'))[1].args).toEqual({
      settings: { ...stored, cipherAlgo: 'CHACHA20-POLY1305' },
    })
    expect(await reportShown(page)).toBe(0)

    // Choosing the value already shown saves nothing.
    await page.selectOption(select('encryptedFileFormat'), 'zip')
    await page.locator('.allow-no-sender').check()
    await expect.poll(() => countOf(fakeCalls, 'save_settings')).toBe(3)
    await page.waitForTimeout(100)
    expect(await countOf(fakeCalls, 'save_settings')).toBe(3)
    const last = (await callsOf(fakeCalls, 'save_settings'))[2].args.settings as Record<string, unknown>
    expect(last).toMatchObject({ allowEncryptionWithoutSenderCert: true, myLanguage: 'pt', encryptedFileFormat: 'zip' })
    expect(Object.keys(last)).toHaveLength(12)
  })

  it('a failed save reports the error and keeps the new choice; a rejection reports settingsSave', async () => {
    const { page, fakeCalls, consoleLines } = await openSettings({
      save_settings: {
        $sequence: [
          settingsReply(),
          { success: false, settings: null, errorKey: 'settingsSave' },
          { $reject: 'store locked' },
        ],
      },
    })
    await expect.poll(() => countOf(fakeCalls, 'save_settings')).toBe(1)
    await page.selectOption(select('pbkdfAlgo'), 'ARGON2id')
    await expect.poll(() => reportText(page)).toBe('Failed to save settings')
    expect(await page.locator('.report-message').getAttribute('style')).toContain('rgb(198, 40, 40)')
    expect(await page.locator(select('pbkdfAlgo')).inputValue()).toBe('ARGON2id')
    await page.selectOption(select('encryptionMode'), 'CERTIFICATE')
    await expect.poll(() => countOf(fakeCalls, 'save_settings')).toBe(3)
    await expect.poll(() => consoleLines.some((l) => l.startsWith('Failed to save settings:'))).toBe(true)
    expect(await reportText(page)).toBe('Failed to save settings')
  })

  it('a rejected load shows the defaults and saves them on a change, with a console line only', async () => {
    const { page, fakeCalls, consoleLines } = await openSettings({ get_settings: { $reject: 'no store' } })
    await expect.poll(() => consoleLines.some((l) => l.startsWith('Failed to load settings:'))).toBe(true)
    expect(await page.locator('.no-identity').innerText()).toBe('No certificate selected')
    expect(await countOf(fakeCalls, 'save_settings')).toBe(0)
    await page.selectOption(select('encryptedFileFormat'), 'zip')
    await expect.poll(() => countOf(fakeCalls, 'save_settings')).toBe(1)
    expect((await callsOf(fakeCalls, 'save_settings'))[0].args).toEqual({
      settings: settings({ encryptedFileFormat: 'zip' }),
    })
  })

  it('the identity card: saving the dialog unchanged sends the shown identity; a cleared reply shows no certificate', async () => {
    // A stored identity with a common name but no serial number.
    const stored = settings({
      myIdCommonName: 'Alice Martin',
      myIdIssuerName: 'Example Issuing CA',
      myIdIssuerCountry: 'FR',
      myIdStorage: { type: 'token', slot: '9d' },
    })
    const { page, fakeCalls, screenshot } = await openSettings({
      get_settings: settingsReply(stored),
      list_identity_certificates: { success: true, certificates: [certificate({ serialNumber: '' })], errorKey: null },
      save_identity: settingsReply(settings({ myLanguage: 'en' })),
    })
    const card = page.locator('.identity-card .certificate-card')
    expect(await card.locator('.cert-name').innerText()).toBe('Alice Martin')
    expect(await card.locator('.storage-badge').innerText()).toBe('On smart card')
    expect(await card.locator('.issuer').innerText()).toBe('Example Issuing CA, (FR)')
    expect(await card.locator('.check-mark').count()).toBe(0) // highlighted, not selectable
    await screenshot('settings-identity-en')

    await card.click()
    await expect.poll(() => page.locator('.certificate-selector .certificate-card.selected').count()).toBe(1)
    await expect.poll(() => countOf(fakeCalls, 'save_settings')).toBe(1)
    await page.locator('.certificate-selector .save-button').click()
    await expect.poll(() => countOf(fakeCalls, 'save_identity')).toBe(1)
    expect((await callsOf(fakeCalls, 'save_identity'))[0].args).toEqual({
      certificate: {
        firstName: '',
        lastName: '',
        serialNumber: '',
        commonName: 'Alice Martin',
        emailAddress: null,
        issuerOrganization: '',
        issuerCountry: 'FR',
        issuerName: 'Example Issuing CA',
        storage: { type: 'token', slot: '9d' },
        id: 'current',
      },
    })
    expect(await page.locator('.certificate-selector').count()).toBe(0)
    await expect.poll(() => page.locator('.no-identity').count()).toBe(1)
    await expect.poll(() => countOf(fakeCalls, 'save_settings')).toBe(2)
    expect(await reportShown(page)).toBe(0)
  })

  it('cancelling the dialog saves nothing; a failed identity save is reported', async () => {
    const { page, fakeCalls } = await openSettings({
      list_identity_certificates: { success: true, certificates: [certificate()], errorKey: null },
      save_identity: { $sequence: [{ success: false, settings: null, errorKey: null }] },
    })
    await page.locator('.no-identity').click()
    await page.locator('.certificate-selector .certificate-card').click()
    await page.locator('.certificate-selector .cancel-button').click()
    await page.locator('.no-identity').click()
    await page.locator('.certificate-selector .certificate-card').click()
    // A click on the dimmed backdrop acts like Cancel.
    await page.mouse.click(5, 5)
    expect(await page.locator('.certificate-selector').count()).toBe(0)
    expect(await countOf(fakeCalls, 'save_identity')).toBe(0)

    await page.locator('.no-identity').click()
    await page.locator('.certificate-selector .certificate-card').click()
    await page.locator('.certificate-selector .save-button').click()
    await expect.poll(() => reportText(page)).toBe('Failed to save settings')
    expect((await callsOf(fakeCalls, 'save_identity'))[0].args.certificate).toMatchObject({ id: 'id-alice' })
  })

  it.each(LOCALES)('looks right in %s', async (code) => {
    const stored = settings({
      myIdSerialNumber: '0a1b2c',
      myIdCommonName: 'Alice Martin',
      myIdIssuerOrganization: 'Example CA',
      myIdIssuerCountry: 'FR',
      myIdIssuerName: 'Example Issuing CA',
      myIdStorage: { type: 'keychain' },
    })
    const { page, screenshot } = await openSettings(
      {
        get_settings: settingsReply(stored),
        list_identity_certificates: listReply([certificate()]),
        'dialog:open': '/home/alice/alice.p12',
      },
      { storage: { locale: code } },
    )
    for (const text of await page.locator('.settings-view').allInnerTexts()) expect(text).not.toMatch(/settings\.\w/)
    await screenshot(`settings-${code}`)
    // The dialogs too, in each language: the identity selector and the certificate password over it.
    await page.locator('.identity-card').click()
    await expect.poll(() => page.locator('.certificate-selector .certificate-card').count()).toBe(1)
    await screenshot(`settings-selector-${code}`)
    await page.locator('.certificate-selector .import-button').click()
    await page.locator('.password-dialog').waitFor()
    await screenshot(`settings-p12-${code}`)
  })
})
