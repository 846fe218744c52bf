// The message trees are bundled with the page; nothing is fetched at run time.
import de from './locales/de.json'
import en from './locales/en.json'
import es from './locales/es.json'
import fr from './locales/fr.json'
import it from './locales/it.json'
import nl from './locales/nl.json'
import pt from './locales/pt.json'

// Display order of the language menu: French first, English second.
export const SUPPORTED_LOCALES = ['fr', 'en', 'de', 'nl', 'es', 'pt', 'it'] as const

export type Locale = (typeof SUPPORTED_LOCALES)[number]

export const FALLBACK_LOCALE: Locale = 'en'

export function isSupportedLocale(code: unknown): code is Locale {
  return typeof code === 'string' && (SUPPORTED_LOCALES as readonly string[]).includes(code)
}

interface MessageTree {
  readonly [name: string]: string | MessageTree
}

// Dot-separated key path -> text. A Map keeps lookups of odd keys such as
// "constructor" or "__proto__" from reaching object prototypes.
export function flattenMessages(tree: MessageTree, prefix = '', into = new Map<string, string>()): Map<string, string> {
  for (const [name, value] of Object.entries(tree)) {
    const path = prefix + name
    if (typeof value === 'string') into.set(path, value)
    else flattenMessages(value, `${path}.`, into)
  }
  return into
}

const catalogues: Readonly<Record<Locale, ReadonlyMap<string, string>>> = {
  fr: flattenMessages(fr),
  en: flattenMessages(en),
  de: flattenMessages(de),
  nl: flattenMessages(nl),
  es: flattenMessages(es),
  pt: flattenMessages(pt),
  it: flattenMessages(it),
}

export function lookupMessage(locale: Locale, key: string): string | undefined {
  return catalogues[locale].get(key)
}
