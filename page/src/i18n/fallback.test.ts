// A language that lacks keys falls back to English; here German is cut down to two texts.
import { beforeEach, expect, it, vi } from 'vitest'
import { setLocale, translate, translateReportKey } from './index'

vi.mock('./locales/de.json', () => ({
  default: { app: { version: 'Version {version}' }, errors: { generic: 'Ein Fehler ist aufgetreten' } },
}))

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  setLocale('de')
})

it.each([
  ['app.version', { version: '4.0.0' }, 'Version 4.0.0'],
  ['tabs.account', undefined, 'Account'],
  ['update.available', { version: '5.0' }, 'New version (5.0) available'],
  ['no.such.key', undefined, 'no.such.key'],
] as const)('%s in a partial German gives %j', (key, params, expected) => {
  expect(translate(key, params)).toBe(expected)
})

it('prefers English over the default text when only German lacks the key', () => {
  expect(translate('tabs.account', 'Konto?')).toBe('Account')
})

it.each([
  ['generic', 'Ein Fehler ist aufgetreten'],
  ['fileNotFound', 'File not found'],
  ['encryption.success', 'File encrypted successfully'],
])('report key %s gives %j', (key, expected) => {
  expect(translateReportKey(key)).toBe(expected)
})
