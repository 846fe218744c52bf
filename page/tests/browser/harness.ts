// Runs the production build in Debian's Chromium, with the fake program injected before the page's script.
import { createServer } from 'node:http'
import type { Server } from 'node:http'
import { existsSync, mkdirSync, readdirSync, statSync } from 'node:fs'
import { readFile } from 'node:fs/promises'
import { dirname, extname, join, normalize, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build as bundle } from 'esbuild'
import { chromium } from 'playwright-core'
import { afterAll, afterEach, beforeAll, expect } from 'vitest'
import { build, loadEnv } from 'vite'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import type { FakeConfig } from '../fake/fakeProgram'
import { accessibilityFindings } from './accessibility'

export const PAGE_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
export const DIST = join(PAGE_ROOT, 'dist')
export const SCREENSHOTS = join(PAGE_ROOT, 'test-output', 'screenshots')
// With PAGE_SHOTS set to a folder, each picture is taken in every language instead, as <folder>/<language>/<state>.png,
// for a person to look over all screens in all languages (start from an empty folder: a state already there is kept).
const SHOTS = process.env.PAGE_SHOTS
const LANGUAGES = ['en', 'fr', 'de', 'nl', 'es', 'pt', 'it']
// The same setting the build reads (.env, or VITE_UPDATE_ORIGIN in the environment).
export const UPDATE_ORIGIN = loadEnv('production', PAGE_ROOT, 'VITE_').VITE_UPDATE_ORIGIN
export const VERSIONS_URL = `${UPDATE_ORIGIN}/api/versions.php`

// Flags that keep Chromium quiet on a machine without outside network; Playwright adds a fresh profile folder.
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.css': 'text/css',
  '.js': 'text/javascript',
}

function newestSource(path: string): number {
  const info = statSync(path)
  if (!info.isDirectory()) return info.mtimeMs
  return Math.max(0, ...readdirSync(path).map((name) => newestSource(join(path, name))))
}

/** The tests drive the production build; rebuild it when the sources are newer. */
export async function ensureBuild(): Promise<void> {
  const built = join(DIST, 'index.html')
  const sources = ['src', 'index.html', 'vite.config.ts', '.env'].map((p) => join(PAGE_ROOT, p))
  if (existsSync(built) && statSync(built).mtimeMs >= Math.max(...sources.map(newestSource))) return
  await build({ root: PAGE_ROOT, logLevel: 'warn' })
}

/** Serves dist/ on 127.0.0.1 the way the shell serves its table: three files, everything else 404. */
function serve(): Promise<{ server: Server; origin: string }> {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url ?? '/', 'http://x').pathname
    const file = path === '/' ? '/index.html' : path
    const full = normalize(join(DIST, file))
    if (!full.startsWith(DIST + '/')) {
      response.writeHead(404).end()
      return
    }
    try {
      const body = await readFile(full)
      response.writeHead(200, { 'Content-Type': TYPES[extname(full)] ?? 'application/octet-stream' }).end(body)
    } catch {
      response.writeHead(404).end()
    }
  })
  return new Promise((resolveServer) => {
    server.listen(0, '127.0.0.1', () => {
      const address = server.address()
      const port = typeof address === 'object' && address ? address.port : 0
      resolveServer({ server, origin: `http://127.0.0.1:${port}` })
    })
  })
}

async function fakeScript(): Promise<string> {
  const result = await bundle({
    entryPoints: [join(PAGE_ROOT, 'tests/fake/inject.ts')],
    bundle: true,
    format: 'iife',
    write: false,
    platform: 'browser',
    target: 'es2020',
  })
  return result.outputFiles[0].text
}

export interface VersionsAnswer {
  status?: number
  body: unknown
}

export interface OpenOptions {
  fake?: FakeConfig
  locale?: string
  storage?: Record<string, string>
  versions?: VersionsAnswer
  /** Installs Playwright's controllable clock before the page loads. */
  clock?: boolean
}

export interface Session {
  page: Page
  context: BrowserContext
  consoleLines: string[]
  /** Content-security-policy violations seen by the page or reported on its console. */
  violations: () => Promise<string[]>
  fakeCalls: () => Promise<{ kind: string; name: string; args: Record<string, unknown> }[]>
  release: (name: string, reply?: unknown) => Promise<void>
  screenshot: (name: string) => Promise<string>
}

/** Chooses a language with the page's own selector, which works while a dialog covers it too. */
function chooseLanguage(page: Page, code: string): Promise<string> {
  return page.evaluate((c) => {
    const select = document.querySelector<HTMLSelectElement>('.language-select')
    if (!select) return ''
    const before = select.value
    select.value = c
    select.dispatchEvent(new Event('change'))
    return before
  }, code)
}

/** Takes the state shown in each language, then gives the page back its own. Names carry no language. */
async function shootInEveryLanguage(page: Page, name: string, folder: string): Promise<string> {
  const codes = LANGUAGES.join('|')
  const state = name.replace(new RegExp(`^lang-(${codes})-|-(${codes})$`), '')
  const pathOf = (code: string) => join(folder, code, `${state}.png`)
  if (LANGUAGES.every((code) => existsSync(pathOf(code)))) return pathOf(LANGUAGES[0])
  const own = await chooseLanguage(page, LANGUAGES[0])
  for (const code of LANGUAGES) {
    await chooseLanguage(page, code)
    mkdirSync(join(folder, code), { recursive: true })
    await page.screenshot({ path: pathOf(code) })
  }
  if (own) await chooseLanguage(page, own)
  return pathOf(own || LANGUAGES[0])
}

export class Harness {
  private browser: Browser | null = null
  private server: Server | null = null
  private origin = ''
  private injected = ''
  private contexts: BrowserContext[] = []
  private lastOpened: Session | null = null

  async start(): Promise<void> {
    await ensureBuild()
    const served = await serve()
    this.server = served.server
    this.origin = served.origin
    this.injected = await fakeScript()
    this.browser = await chromium.launch({
      executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_FLAGS,
      timeout: 30_000,
    })
    mkdirSync(SCREENSHOTS, { recursive: true })
  }

  async stop(): Promise<void> {
    for (const context of this.contexts) await context.close().catch(() => {})
    await this.browser?.close()
    await new Promise<void>((done) => (this.server ? this.server.close(() => done()) : done()))
  }

  /** Opens the page in a fresh context (fresh local storage). */
  async open(options: OpenOptions = {}): Promise<Session> {
    if (!this.browser) throw new Error('harness not started')
    const context = await this.browser.newContext({
      viewport: { width: 800, height: 750 },
      locale: options.locale ?? 'en-US',
    })
    this.contexts.push(context)
    const versions = options.versions ?? { body: { vault: { version: '4.0.0', url: 'https://example.org/dl' } } }
    await context.route(VERSIONS_URL, (route) =>
      route.fulfill({
        status: versions.status ?? 200,
        contentType: 'application/json',
        headers: { 'Access-Control-Allow-Origin': '*' },
        body: typeof versions.body === 'string' ? versions.body : JSON.stringify(versions.body),
      }),
    )
    const origin = this.origin
    await context.addInitScript(
      ({ config, storage, origin: own }) => {
        const w = window as unknown as { __fakeConfig: unknown; __violations: string[] }
        w.__fakeConfig = config
        w.__violations = []
        document.addEventListener('securitypolicyviolation', (e) => {
          w.__violations.push(`${e.violatedDirective} ${e.blockedURI}`)
        })
        if (location.origin === own && !sessionStorage.getItem('__seeded')) {
          sessionStorage.setItem('__seeded', '1')
          for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value)
        }
      },
      { config: options.fake ?? {}, storage: options.storage ?? {}, origin },
    )
    await context.addInitScript({ content: this.injected })

    if (options.clock) await context.clock.install()
    const page = await context.newPage()
    const consoleLines: string[] = []
    page.on('console', (message) => consoleLines.push(message.text()))
    page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`))
    await page.goto(`${origin}/index.html`)

    const session: Session = {
      page,
      context,
      consoleLines,
      violations: async () => {
        const seen = await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)
        return [...seen, ...consoleLines.filter((line) => /Content Security Policy/i.test(line))]
      },
      fakeCalls: () => page.evaluate(() => (window as unknown as { __fake: { calls: never[] } }).__fake.calls),
      release: (name, ...reply) =>
        page.evaluate(
          ([n, r]) => {
            const fake = (window as unknown as { __fake: { release: (...a: unknown[]) => void } }).__fake
            if (r.length) fake.release(n, r[0])
            else fake.release(n)
          },
          [name, reply] as const,
        ),
      screenshot: async (name) => {
        if (SHOTS) return shootInEveryLanguage(page, name, SHOTS)
        const path = join(SCREENSHOTS, `${name}.png`)
        await page.screenshot({ path })
        // Every state worth a picture is also one a keyboard and screen-reader user must be able to use.
        expect(await accessibilityFindings(page), `accessibility of ${name}`).toEqual([])
        return path
      },
    }
    this.lastOpened = session
    return session
  }

  /** The page opened last since the previous call, if any. */
  takeLastOpened(): Session | null {
    const session = this.lastOpened
    this.lastOpened = null
    return session
  }
}

/** The harness of one test file: started before its tests and stopped after them. Every
 * scenario must run without a single content-security-policy violation in the page it opened last. */
export function useHarness(): Harness {
  const harness = new Harness()
  beforeAll(() => harness.start())
  afterAll(() => harness.stop())
  afterEach(async () => {
    const session = harness.takeLastOpened()
    if (session) expect(await session.violations()).toEqual([])
  })
  return harness
}
