// Minimal message lookup used until the full catalogue lands.
import { ref } from 'vue'
import en from './locales/en.json'
import fr from './locales/fr.json'
import de from './locales/de.json'

type Tree = { [name: string]: string | Tree }

export const availableLocales = ['fr', 'en', 'de', 'nl', 'es', 'pt', 'it'] as const
export type Locale = (typeof availableLocales)[number]

const catalogues: Partial<Record<Locale, Tree>> = { en, fr, de }

function isLocale(code: unknown): code is Locale {
  return typeof code === 'string' && (availableLocales as readonly string[]).includes(code)
}

export function getInitialLocale(): Locale {
  let stored: string | null = null
  try {
    stored = localStorage.getItem('locale')
  } catch {
    stored = null
  }
  if (isLocale(stored)) return stored
  const tag = (navigator.language || '').toLowerCase()
  const code = tag.split('-')[0]
  console.log('System language detected:', tag, '-> code:', code)
  const result: Locale = isLocale(code) ? code : 'en'
  console.log('Initial locale:', result)
  return result
}

export const locale = ref<Locale>(getInitialLocale())

export function setLocale(code: Locale): void {
  locale.value = code
  localStorage.setItem('locale', code)
}

function lookup(tree: Tree | undefined, key: string): string | undefined {
  let node: string | Tree | undefined = tree
  for (const part of key.split('.')) {
    if (node === undefined || typeof node === 'string') return undefined
    node = node[part]
  }
  return typeof node === 'string' ? node : undefined
}

function format(text: string, params: Record<string, unknown>): string {
  return text.replace(/\{(?:'([^']*)'|(\w+))\}/g, (whole, literal: string | undefined, name: string | undefined) => {
    if (literal !== undefined) return literal
    if (name !== undefined && name in params) return String(params[name])
    return whole
  })
}

function find(key: string): string | undefined {
  return lookup(catalogues[locale.value], key) ?? lookup(catalogues.en, key)
}

export function translate(key: string, params?: Record<string, unknown> | string): string {
  const text = find(key)
  if (text !== undefined) return format(text, typeof params === 'object' ? params : {})
  if (typeof params === 'string') return format(params, {})
  return key
}

export function translateReportKey(key: string): string {
  const asError = find(`errors.${key}`)
  if (asError !== undefined) return format(asError, {})
  const asKey = find(key)
  if (asKey !== undefined) return format(asKey, {})
  return key
}
