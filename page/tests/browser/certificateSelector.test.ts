import { describe, expect, it } from 'vitest'
import { useHarness } from './harness'
import { certificate, callsOf, countOf, listReply, openTab, vaultReplies } from './vaultFixtures'

// The selector in identity mode, shown by the settings screen.
const harness = useHarness()

const P12_SECRET = 'p12-s3cret!'
const IDENTITY_DIALOG = '/home/alice/keys/alice.p12'

const onToken = certificate({ storage: { type: 'token', slot: '9d' }, id: 'a' })
const inKeychain = certificate({ serialNumber: '22', commonName: 'Work Key', storage: { type: 'keychain' }, id: 'b' })
const undetermined = certificate({
  serialNumber: '33',
  commonName: 'cn-only',
  firstName: '',
  issuerName: '',
  issuerOrganization: '',
  issuerCountry: '',
  storage: { type: 'unknown' },
  id: 'c',
})
const named = certificate({ serialNumber: '44', firstName: 'Jean', lastName: 'Dupont', issuerOrganization: '', storage: null, id: 'd' })
const imported = certificate({ serialNumber: '55', commonName: 'Imported One', id: 'imported' })

async function openSelector(replies: Record<string, unknown> = {}) {
  const opened = await openTab(harness, 'settings', {
    fake: { replies: vaultReplies({ 'dialog:open': IDENTITY_DIALOG, ...replies }) },
  })
  await opened.page.locator('.no-identity').click()
  await expect.poll(() => opened.page.locator('.certificate-selector .loading').count()).toBe(0)
  return opened
}

const selector = '.certificate-selector'

describe('certificate selector, identity mode', () => {
  it('cards: names, badges by storage and issuer text; a click toggles the one selection', async () => {
    const { page, fakeCalls, screenshot } = await openSelector({
      list_identity_certificates: listReply([onToken, inKeychain, undetermined, named]),
    })
    expect(await page.locator(`${selector} .modal-title`).innerText()).toBe('Select certificate')
    expect(await countOf(fakeCalls, 'list_identity_certificates')).toBe(1)
    const cards = page.locator(`${selector} .certificate-card`)
    expect(await cards.locator('.cert-name').allInnerTexts()).toEqual(['Alice Martin', 'Work Key', 'cn-only', 'Jean Dupont'])
    expect(await cards.nth(0).locator('.storage-badge').innerText()).toBe('On smart card')
    expect(await cards.nth(1).locator('.storage-badge').innerText()).toBe('Keychain')
    expect(await cards.nth(2).locator('.storage-badge').count()).toBe(0)
    expect(await cards.nth(3).locator('.storage-badge').innerText()).toBe('Keychain')
    expect(await cards.nth(2).locator('.issuer').innerText()).toBe('')
    expect(await cards.nth(3).locator('.issuer').innerText()).toBe('Example Issuing CA, (FR)')
    expect(await cards.nth(0).locator('.issuer').innerText()).toBe('Example Issuing CA, Example CA, (FR)')

    await cards.nth(0).click()
    await cards.nth(1).click()
    expect(await page.locator(`${selector} .certificate-card.selected .cert-name`).allInnerTexts()).toEqual(['Work Key'])
    await screenshot('selector-identity-en')
    await cards.nth(1).click()
    expect(await page.locator(`${selector} .certificate-card.selected`).count()).toBe(0)
    await page.locator(`${selector} .save-button`).click()
    await expect.poll(() => countOf(fakeCalls, 'save_identity')).toBe(1)
    expect((await callsOf(fakeCalls, 'save_identity'))[0].args).toEqual({ certificate: null })
  })

  it.each([
    ['with its key', { success: false, certificates: [], errorKey: 'BRENIK_ERROR_CERTIFICATE_STORE_INIT' }, 'Certificate store initialization failed'],
    ['without a key', { success: false, certificates: [], errorKey: null }, 'An error occurred'],
    ['with an unknown key', { success: false, certificates: [], errorKey: 'SOMETHING_NEW' }, 'SOMETHING_NEW'],
    ['rejected', { $reject: 'no keychain' }, 'An error occurred'],
  ])('a list failure %s shows its text; an import still appends and selects', async (_, reply, text) => {
    const { page, fakeCalls, consoleLines } = await openSelector({
      list_identity_certificates: reply,
      import_p12_certificate: { success: true, certificate: imported, errorKey: null },
    })
    expect(await page.locator(`${selector} .load-error`).innerText()).toBe(text)
    if ('$reject' in reply) expect(consoleLines.some((l) => l.startsWith('Failed to load certificates:'))).toBe(true)
    await page.locator(`${selector} .import-button`).click()
    await page.locator('.p12-password').fill(P12_SECRET)
    await page.locator('.p12-password').press('Enter')
    await expect.poll(() => page.locator('.password-dialog').count()).toBe(0)
    expect(await page.locator(`${selector} .load-error`).innerText()).toBe(text)
    await page.locator(`${selector} .save-button`).click()
    await expect.poll(() => countOf(fakeCalls, 'save_identity')).toBe(1)
    expect((await callsOf(fakeCalls, 'save_identity'))[0].args.certificate).toMatchObject({ commonName: 'Imported One' })
  })

  it('PKCS#12: empty password cannot import; a wrong one keeps the typed password; cancel empties it', async () => {
    const { page, fakeCalls, consoleLines, screenshot } = await openSelector({
      import_p12_certificate: {
        $sequence: [
          { success: false, certificate: null, errorKey: 'BRENIK_ERROR_CERTIFICATE_P12_PASSWORD' },
          { $reject: 'the shell said no' },
        ],
      },
    })
    expect(await page.locator(`${selector} .empty`).innerText()).toBe('No certificates found')
    await page.locator(`${selector} .import-button`).click()
    expect((await callsOf(fakeCalls, 'dialog:open'))[0].args).toEqual({
      filters: [{ name: 'Certificate', extensions: ['p12', 'pfx'] }],
    })
    expect(await page.locator('.password-dialog .modal-title').innerText()).toBe('Enter P12 Password')
    expect(await page.locator('.p12-file-name').innerText()).toBe('alice.p12')
    expect(await page.locator('.password-dialog .save-button').isDisabled()).toBe(true)
    await page.locator('.p12-password').press('Enter')
    expect(await countOf(fakeCalls, 'import_p12_certificate')).toBe(0)

    await page.locator('.p12-password').fill('wrong')
    await page.locator('.password-dialog .save-button').click()
    await expect.poll(() => page.locator('.p12-error').count()).toBe(1)
    expect(await page.locator('.p12-error').innerText()).toBe('Wrong P12 password')
    expect(await page.locator('.p12-password').inputValue()).toBe('wrong')
    expect((await callsOf(fakeCalls, 'import_p12_certificate'))[0].args).toEqual({
      filePath: IDENTITY_DIALOG,
      password: 'wrong',
    })
    await screenshot('selector-p12-error-en')

    await page.locator('.p12-password').fill(P12_SECRET)
    await page.locator('.p12-password').press('Enter')
    await expect.poll(() => page.locator('.p12-error').innerText()).toBe('Certificate import failed')
    expect(consoleLines.some((l) => l.startsWith('Failed to import P12:'))).toBe(true)
    expect(consoleLines.some((l) => l.includes(P12_SECRET) || l.includes('wrong'))).toBe(false)

    await page.locator('.password-dialog .cancel-button').click()
    expect(await page.locator('.password-dialog').count()).toBe(0)
    expect(await page.locator(selector).count()).toBe(1)
    expect(await page.locator(`${selector} .import-error`).count()).toBe(0)
    await page.locator(`${selector} .import-button`).click()
    expect(await page.locator('.p12-password').inputValue()).toBe('')
    expect(await page.locator('.p12-error').count()).toBe(0)
  })

  it('PKCS#12: success closes the dialog, empties the password, appends and selects; an import may outlive a cancel', async () => {
    const { page, fakeCalls, release } = await openSelector({
      list_identity_certificates: listReply([inKeychain]),
      import_p12_certificate: { success: true, certificate: imported, errorKey: null },
    })
    await page.locator(`${selector} .import-button`).click()
    await page.locator('.p12-password').fill(P12_SECRET)
    await page.evaluate(() => (window as unknown as { __fake: { hold: (n: string) => void } }).__fake.hold('import_p12_certificate'))
    await page.locator('.password-dialog .save-button').click()
    await expect.poll(() => countOf(fakeCalls, 'import_p12_certificate')).toBe(1)
    expect(await page.locator('.password-dialog .save-button').innerText()).toBe('Importing...')
    expect(await page.locator('.p12-password').isDisabled()).toBe(true)
    expect(await page.locator('.password-dialog .cancel-button').isDisabled()).toBe(true)
    // A click on the password dialog's own backdrop still closes it during the import.
    await page.mouse.click(5, 5)
    expect(await page.locator('.password-dialog').count()).toBe(0)
    await release('import_p12_certificate')
    await expect.poll(() => page.locator(`${selector} .certificate-card`).count()).toBe(2)
    expect(await page.locator(`${selector} .certificate-card.selected .cert-name`).innerText()).toBe('Imported One')

    // A second import of the same certificate appends another card; both match the selection.
    await page.locator(`${selector} .import-button`).click()
    await page.locator('.p12-password').fill(P12_SECRET)
    await page.locator('.password-dialog .save-button').click()
    await expect.poll(() => page.locator('.password-dialog').count()).toBe(0)
    expect(await page.locator(`${selector} .certificate-card.selected`).count()).toBe(2)
    await page.locator(`${selector} .import-button`).click()
    expect(await page.locator('.p12-password').inputValue()).toBe('')
  })

  it('a current identity matching a listed entry by serial and name shows selected, whatever its id', async () => {
    const { page } = await openTab(harness, 'settings', {
      fake: {
        replies: vaultReplies({
          get_settings: {
            success: true,
            errorKey: null,
            settings: {
              cipherAlgo: 'AES-GCM_AAD_256',
              pbkdfAlgo: 'PBKDF2',
              encryptionMode: 'PASSWORD',
              encryptedFileFormat: 'cry',
              myIdSerialNumber: '22',
              myIdCommonName: 'Work Key',
              myIdIssuerOrganization: null,
              myIdIssuerCountry: null,
              myIdIssuerName: null,
              myIdStorage: { type: 'unknown' },
              allowEncryptionWithoutSenderCert: false,
              myLanguage: 'en',
            },
          },
          list_identity_certificates: listReply([onToken, inKeychain]),
        }),
      },
    })
    await page.locator('.identity-card').click()
    await expect.poll(() => page.locator(`${selector} .certificate-card.selected .cert-name`).allInnerTexts()).toEqual([
      'Work Key',
    ])
  })
})
