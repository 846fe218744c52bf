// The page's language: the current locale, message lookup and the choice at start-up.
import { computed, ref, type Ref } from 'vue'
import {
  FALLBACK_LOCALE,
  SUPPORTED_LOCALES,
  isSupportedLocale,
  lookupMessage,
  type Locale,
} from './catalogue'
import { formatMessage, type MessageParams } from './format'

export { SUPPORTED_LOCALES, isSupportedLocale, type Locale } from './catalogue'
export { formatMessage, type MessageParams } from './format'

export const availableLocales: readonly Locale[] = SUPPORTED_LOCALES

const STORAGE_KEY = 'locale'

type LocaleReader = Pick<Storage, 'getItem'>

function browserStorage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined
  } catch {
    // Storage can be switched off; that only means no stored choice.
    return undefined
  }
}

function browserLanguageTag(): string | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.language
}

// "pt-BR" -> "pt", "EN" -> "en"; anything not offered gives English.
export function detectSystemLocale(languageTag: string | undefined = browserLanguageTag()): Locale {
  const tag = (languageTag ?? '').toLowerCase()
  const code = tag.split('-')[0]
  console.log('System language detected:', tag, '-> code:', code)
  return isSupportedLocale(code) ? code : FALLBACK_LOCALE
}

// The stored choice wins; otherwise the system language is detected. The
// detected language is never stored, and a bad stored value is left alone.
export function getInitialLocale(
  storage: LocaleReader | undefined = browserStorage(),
  languageTag: string | undefined = browserLanguageTag(),
): Locale {
  let stored: string | null = null
  try {
    stored = storage?.getItem(STORAGE_KEY) ?? null
  } catch {
    stored = null
  }
  if (isSupportedLocale(stored)) return stored
  const detected = detectSystemLocale(languageTag)
  console.log('Initial locale:', detected)
  return detected
}

const currentLocale = ref<Locale>(getInitialLocale())

// Read-only on purpose: only setLocale changes the language, so the stored choice follows it.
export const locale: Readonly<Ref<Locale>> = computed(() => currentLocale.value)

export function setLocale(code: string): void {
  if (!isSupportedLocale(code)) return
  currentLocale.value = code
  try {
    browserStorage()?.setItem(STORAGE_KEY, code)
  } catch {
    // A full or disabled storage only loses the choice for the next start.
  }
}

// Reading currentLocale here makes every render that translates follow a language change.
function findMessage(key: string): string | undefined {
  return lookupMessage(currentLocale.value, key) ?? lookupMessage(FALLBACK_LOCALE, key)
}

/**
 * The text of `key` in the current language, else in English, else `defaultText`
 * (itself read as a message text), else the key path.
 */
export function translate(key: string, params?: MessageParams): string
export function translate(key: string, defaultText: string): string
export function translate(key: string, params: MessageParams, defaultText: string): string
export function translate(key: string, paramsOrDefault?: MessageParams | string, defaultText?: string): string {
  const params = typeof paramsOrDefault === 'object' ? paramsOrDefault : undefined
  const fallback = typeof paramsOrDefault === 'string' ? paramsOrDefault : defaultText
  const text = findMessage(key)
  if (text !== undefined) return formatMessage(text, params)
  if (fallback !== undefined) return formatMessage(fallback, params)
  return key
}

/**
 * The text of a report or error key: an error key first ("errors." + key), then a
 * full message key, else the key as given.
 */
export function translateReportKey(key: string): string {
  const text = findMessage(`errors.${key}`) ?? findMessage(key)
  return text === undefined ? key : formatMessage(text)
}
