import { readFileSync, readdirSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { SUPPORTED_LOCALES } from './catalogue'

const here = dirname(fileURLToPath(import.meta.url))
const repoRoot = resolve(here, '../../..')
const localesDir = join(here, 'locales')

type Tree = { [name: string]: unknown }

// Every leaf must be a non-empty text; anything else is reported by its path.
function flatten(tree: Tree, prefix = '', into = new Map<string, string>()): Map<string, string> {
  for (const [name, value] of Object.entries(tree)) {
    const path = prefix + name
    if (typeof value === 'string') {
      into.set(path, value)
    } else if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
      flatten(value as Tree, `${path}.`, into)
    } else {
      into.set(path, `<not a text: ${JSON.stringify(value)}>`)
    }
  }
  return into
}

const catalogues = new Map(
  SUPPORTED_LOCALES.map((code) => {
    const text = readFileSync(join(localesDir, `${code}.json`), 'utf8')
    return [code, flatten(JSON.parse(text) as Tree)] as const
  }),
)
const english = catalogues.get('en')!

const CONSTRUCT = /\{\s*(?:'[^']*'|[A-Za-z_][A-Za-z0-9_]*)\s*\}/g
const constructsOf = (text: string) => (text.match(CONSTRUCT) ?? []).map((c) => c.replace(/\s+/g, '')).sort()

// The keys the core sends as errorKey, read from the core's own table.
function coreErrorKeys(): string[] {
  const source = readFileSync(join(repoRoot, 'brenik-core/src/utils/errors.cpp'), 'utf8')
  return [...new Set([...source.matchAll(/"(BRENIK_ERROR_[A-Z0-9_]+)"/g)].map((m) => m[1]))]
}

const SHORT_ERROR_KEYS = [
  'generic',
  'certificateMode',
  'fileNotFound',
  'failedToRead',
  'encryptionFailed',
  'certificateRequired',
  'certificateEncryptFailed',
  'senderCertificateNotFound',
  'recipientCertificateNotFound',
  'decryptionFailed',
  'invalidFormat',
  'writeFailed',
  'certificateDecryptionFailed',
  'noIdentityFound',
  'settingsSave',
  'clipboardFailed',
  'signInNotRemoved',
]

describe('message catalogue', () => {
  it('has exactly one file per offered language', () => {
    const files = readdirSync(localesDir).filter((f) => f.endsWith('.json')).sort()
    expect(files).toEqual(SUPPORTED_LOCALES.map((c) => `${c}.json`).sort())
  })

  it.each([...SUPPORTED_LOCALES])('%s holds the same keys as English, each a non-empty text', (code) => {
    const messages = catalogues.get(code)!
    expect([...messages.keys()].sort()).toEqual([...english.keys()].sort())
    const bad = [...messages].filter(([, text]) => text.trim() === '' || text.startsWith('<not a text'))
    expect(bad).toEqual([])
  })

  it('has the expected groups and sizes', () => {
    const sizes: Record<string, number> = {}
    for (const key of english.keys()) {
      const group = key.split('.')[0]
      sizes[group] = (sizes[group] ?? 0) + 1
    }
    expect(sizes).toEqual({
      app: 3, tabs: 4, settings: 23, certificates: 7, encryption: 33, decryption: 11, fileSelector: 4,
      fileInfo: 11, password: 3, account: 62, errors: 89, common: 2, languages: 7, update: 3,
    })
  })

  it.each([...SUPPORTED_LOCALES])('%s uses the same placeholders and literals per key as English', (code) => {
    const messages = catalogues.get(code)!
    const differing = [...english]
      .filter(([key, text]) => JSON.stringify(constructsOf(text)) !== JSON.stringify(constructsOf(messages.get(key) ?? '')))
      .map(([key]) => key)
    expect(differing).toEqual([])
  })

  it.each([...SUPPORTED_LOCALES])('%s uses braces, at signs and bars only inside the two constructs', (code) => {
    const stray = [...catalogues.get(code)!]
      .filter(([, text]) => /[{}@|]/.test(text.replace(CONSTRUCT, '')))
      .map(([key]) => key)
    expect(stray).toEqual([])
  })

  it('holds in its errors group exactly the core error keys and the short keys', () => {
    const core = coreErrorKeys()
    expect(core).toHaveLength(72)
    const expected = [...core, ...SHORT_ERROR_KEYS].map((k) => `errors.${k}`).sort()
    for (const [code, messages] of catalogues) {
      const errors = [...messages.keys()].filter((k) => k.startsWith('errors.')).sort()
      expect(errors, code).toEqual(expected)
    }
  })

  it.each([
    'app.title',
    'settings.crypto.cipherAlgoCHACHA',
    'settings.crypto.pbkdfPBKDF2',
    'settings.crypto.pbkdfARGON2',
    'settings.crypto.formatCry',
    'fileInfo.streaming',
    ...SUPPORTED_LOCALES.map((c) => `languages.${c}`),
  ])('%s reads the same in every language', (key) => {
    const texts = new Set(SUPPORTED_LOCALES.map((code) => catalogues.get(code)!.get(key)))
    expect([...texts]).toEqual([english.get(key)])
  })
})
