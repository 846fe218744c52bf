import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'
import { DIST, PAGE_ROOT, UPDATE_ORIGIN, ensureBuild } from './harness'

function files(root: string): string[] {
  return readdirSync(root).flatMap((name) => {
    const full = join(root, name)
    return statSync(full).isDirectory() ? files(full) : [full]
  })
}

beforeAll(() => ensureBuild())

describe('production build', () => {
  it('emits exactly the three embedded files', () => {
    expect(files(DIST).map((f) => '/' + relative(DIST, f)).sort()).toEqual([
      '/assets/index-Bmb0sIv0.css',
      '/assets/index-C-jK2uhV.js',
      '/index.html',
    ])
  })

  it('the entry document loads the module script and the style sheet by absolute path, under a content policy', () => {
    const html = readFileSync(join(DIST, 'index.html'), 'utf8')
    expect(html).toMatch(/<html lang="en">/)
    expect(html).toMatch(/<meta charset="UTF-8"/)
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0"')
    expect(html).toContain('<title>Vantorel Radir</title>')
    expect(html).toContain('<script type="module" crossorigin src="/assets/index-C-jK2uhV.js"></script>')
    expect(html).toContain('<link rel="stylesheet" crossorigin href="/assets/index-Bmb0sIv0.css">')
    expect(html).toContain('<div id="app"></div>')
    const policy = /http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(html)?.[1] ?? ''
    expect(policy).toContain("script-src 'self';")
    expect(policy).toContain("style-src 'self';")
    expect(policy).toContain(`connect-src 'self' ${UPDATE_ORIGIN};`)
    expect(policy).not.toContain('unsafe')
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)/) // no inline script
  })

  it('ships no test stand-in and no runtime template compiler', () => {
    const script = readFileSync(join(DIST, 'assets/index-C-jK2uhV.js'), 'utf8')
    for (const marker of ['$sequence', '__fake', 'FakeProgram', 'new Function(']) expect(script).not.toContain(marker)
  })

  it('no component renders raw markup', () => {
    const sources = files(join(PAGE_ROOT, 'src')).filter((f) => /\.(vue|ts)$/.test(f) && !f.endsWith('.test.ts'))
    for (const file of sources) {
      const text = readFileSync(file, 'utf8')
      expect(text, file).not.toMatch(/v-html|innerHTML|outerHTML|insertAdjacentHTML|document\.write/)
    }
  })
})
