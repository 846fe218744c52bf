import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const localesDir = join(dirname(fileURLToPath(import.meta.url)), 'locales')

function textsOf(code: string): string[] {
  const texts: string[] = []
  const walk = (node: unknown) => {
    // Placeholders such as {version} are names, not words of the language.
    if (typeof node === 'string') texts.push(node.replace(/\{[^}]*\}/g, ''))
    else if (node && typeof node === 'object') Object.values(node).forEach(walk)
  }
  walk(JSON.parse(readFileSync(join(localesDir, `${code}.json`), 'utf8')))
  return texts
}

// Forms that lost their accents when typed on a keyboard without them, each a whole word or phrase.
const UNACCENTED: Record<string, string[]> = {
  pt: ['Versao', 'Configuracoes', 'Ola', 'conexao', 'Sessao', 'Faca', 'nao', 'invalido', 'codigo', 'numero', 'ultimo', 'area'],
  es: ['Version', 'conexion', 'Sesion', 'contrasena', 'sesion', 'invalido', 'codigo', 'numero', 'ultimo', 'tamano', 'Informacion'],
  de: ['prufen', 'Blocke', 'Schlussel', 'ungultig', 'loschen', 'andern', 'ubertragen', 'Grosse', 'zuruck', 'verfugbar'],
  it: ['Si e verificato', 'e scaduto', 'puo', 'gia', 'piu', 'verra', 'identita', 'modalita', 'funzionalita'],
  fr: ['Parametres', 'Dechiffrer', 'Echec', 'cle', 'deja', 'reseau', 'Verifiez', 'donnees', 'Emetteur'],
  nl: ['kopieren', 'geimplementeerd', 'een certificaat vereist', 'Minstens een'],
}

const asWord = (form: string) => new RegExp(`(?<![\\p{L}])${form}(?![\\p{L}])`, 'iu')

describe('spelling of the messages', () => {
  it.each(Object.entries(UNACCENTED))('%s has its accents', (code, forms) => {
    const texts = textsOf(code)
    const found = forms.filter((form) => texts.some((text) => asWord(form).test(text)))
    expect(found).toEqual([])
  })
})
