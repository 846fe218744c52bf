import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed } from 'vue'
import {
  SUPPORTED_LOCALES,
  detectSystemLocale,
  getInitialLocale,
  locale,
  setLocale,
  translate,
  translateReportKey,
} from './index'

function storageHolding(value: string | null) {
  return { getItem: vi.fn(() => value), setItem: vi.fn(), removeItem: vi.fn() }
}

let log: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  log = vi.spyOn(console, 'log').mockImplementation(() => {})
  localStorage.clear()
  setLocale('en')
  localStorage.clear()
})
afterEach(() => log.mockRestore())

describe('getInitialLocale', () => {
  it.each([
    // stored, system tag, chosen, detection ran
    ['de', 'fr-FR', 'de', false],
    ['it', undefined, 'it', false],
    ['ru', 'nl-NL', 'nl', true],
    ['', 'nl-NL', 'nl', true],
    ['DE', 'es-ES', 'es', true],
    [null, 'pt-BR', 'pt', true],
    [null, 'EN', 'en', true],
    [null, 'fr', 'fr', true],
    [null, 'zh-Hans-CN', 'en', true],
    [null, '', 'en', true],
    [null, undefined, 'en', true],
  ] as const)('stored %j on system %j gives %s', (stored, tag, chosen, detected) => {
    const storage = storageHolding(stored)
    expect(getInitialLocale(storage, tag)).toBe(chosen)
    expect(log).toHaveBeenCalledTimes(detected ? 2 : 0)
    if (detected) expect(log).toHaveBeenLastCalledWith('Initial locale:', chosen)
    // Neither the detected language nor a correction of a bad stored value is written.
    expect(storage.setItem).not.toHaveBeenCalled()
    expect(storage.removeItem).not.toHaveBeenCalled()
  })

  it('logs the lower-cased tag and the code it keeps', () => {
    expect(detectSystemLocale('zh-Hans-CN')).toBe('en')
    expect(log).toHaveBeenCalledWith('System language detected:', 'zh-hans-cn', '-> code:', 'zh')
  })

  it('treats unreadable storage as no stored choice', () => {
    const storage = { getItem: () => { throw new Error('SecurityError') } }
    expect(getInitialLocale(storage, 'de-AT')).toBe('de')
  })
})

describe('setLocale', () => {
  it('switches every translated text at once, stores the choice, and is chosen at the next start', () => {
    const label = computed(() => translate('tabs.settings'))
    const report = computed(() => translateReportKey('BRENIK_ERROR_API_NETWORK'))
    expect(label.value).toBe('Settings')
    setLocale('it')
    expect(locale.value).toBe('it')
    expect(label.value).toBe('Impostazioni')
    expect(report.value).toBe('Errore di rete. Verifica la connessione.')
    expect(localStorage.getItem('locale')).toBe('it')
    log.mockClear()
    expect(getInitialLocale()).toBe('it')
    expect(log).not.toHaveBeenCalled()
  })

  it('ignores a code that is not offered', () => {
    setLocale('fr')
    setLocale('ru')
    expect(locale.value).toBe('fr')
    expect(localStorage.getItem('locale')).toBe('fr')
  })
})

describe('translate', () => {
  it.each([
    ['en', 'app.version', { version: '4.0.0' }, 'v4.0.0'],
    ['fr', 'app.version', { version: '4.0.0' }, 'v4.0.0'],
    ['de', 'app.version', { version: '4.0.0' }, 'Version 4.0.0'],
    ['de', 'update.available', { version: '4.1.0' }, 'Neue Version (4.1.0) verfügbar'],
    ['es', 'fileInfo.chunks', { count: 12 }, '12 bloques'],
    // A value is shown as given, never read as a message text.
    ['en', 'account.profile.welcome', { username: "{version} {'@'}" }, "Hello, {version} {'@'}"],
    // A missing value leaves its placeholder visible rather than inventing text.
    ['en', 'account.profile.welcome', {}, 'Hello, {username}'],
    ['en', 'no.such.key', undefined, 'no.such.key'],
    // A group is not a message.
    ['en', 'errors', undefined, 'errors'],
    ['en', 'constructor', undefined, 'constructor'],
    ['en', '__proto__', undefined, '__proto__'],
  ] as const)('in %s, %s with %j gives %j', (code, key, params, expected) => {
    setLocale(code)
    expect(translate(key, params)).toBe(expected)
  })

  it('falls back to a default text, read as a message text, only when no language has the key', () => {
    expect(translate('no.such.key', "x{'@'}y")).toBe('x@y')
    expect(translate('no.such.key', { n: 3 }, '{n} left')).toBe('3 left')
    expect(translate('no.such.key', '')).toBe('')
    expect(translate('tabs.account', 'ignored')).toBe('Account')
  })

  it.each([...SUPPORTED_LOCALES])('shows a plain at sign in the e-mail example in %s', (code) => {
    setLocale(code)
    const text = translate('encryption.transfer.emailPlaceholder')
    expect(text).toMatch(/^[^@{}']+@[^@{}']+\.[a-z.]+$/)
  })
})

describe('translateReportKey', () => {
  it.each([
    ['fr', 'BRENIK_ERROR_API_NETWORK', 'Erreur réseau. Vérifiez votre connexion.'],
    ['en', 'fileNotFound', 'File not found'],
    ['de', 'settingsSave', 'Einstellungen konnten nicht gespeichert werden'],
    ['en', 'encryption.success', 'File encrypted successfully'],
    ['en', 'errors.generic', 'An error occurred'],
    ['nl', 'errors.generic', 'Er is een fout opgetreden'],
    ['en', 'SOMETHING_ELSE', 'SOMETHING_ELSE'],
    ['en', 'toString', 'toString'],
    ['en', 'errors', 'errors'],
    ['en', '', ''],
  ] as const)('in %s, %s gives %j', (code, key, expected) => {
    setLocale(code)
    expect(translateReportKey(key)).toBe(expected)
  })
})
