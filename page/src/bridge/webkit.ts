// Transport to the desktop shell: one WebKit script-message handler with replies for calls,
// DOM CustomEvents on window for what the shell pushes (window drag and drop).
import type { Bridge, CommandArgs, OpenDialogOptions, ShellEventName, ShellEvents, Unlisten } from './types'

/** Name of the script-message handler the shell registers. */
export const HANDLER_NAME = 'brenik'
/** Prefix of the DOM event types the shell dispatches on window. */
export const EVENT_PREFIX = 'brenik:'

/** One call: a command name, or a shell operation written "<service>:<operation>". */
export interface NativeMessage {
  cmd: string
  args: Record<string, unknown>
}

interface MessageHandler {
  postMessage(message: NativeMessage): Promise<unknown>
}

/** What the shell tells the page before its first call. */
export interface ShellStartInfo {
  /** The application's version, known without a call (null outside the shell). */
  version: string | null
  /** This load follows an unexpected end of the page's web process. */
  recovered: boolean
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> }
    __brenikShell?: { version?: unknown; recovered?: unknown }
  }
}

export function shellStartInfo(): ShellStartInfo {
  const info = window.__brenikShell
  return {
    version: typeof info?.version === 'string' ? info.version : null,
    recovered: info?.recovered === true,
  }
}

/** Deepest nesting of a call the program reads, the message record itself counted. Deeper
 * calls are refused here: a few ten thousand levels overflow the web view's own message
 * serialisation, which ends the page. */
export const MAX_CALL_DEPTH = 256

/** Whether arrays and objects in `value` nest more than `limit` levels deep (walked without recursion). */
export function nestedDeeperThan(value: unknown, limit: number): boolean {
  const pending: Array<[unknown, number]> = [[value, 0]]
  while (pending.length > 0) {
    const [item, depth] = pending.pop()!
    if (item === null || typeof item !== 'object') continue
    if (depth + 1 > limit) return true
    for (const child of Object.values(item)) pending.push([child, depth + 1])
  }
  return false
}

/** What in `value` the web view cannot pass to the program, named for the caller, or null when all of it
 * can go: the web view drops such a message without a word, and the call would never be answered.
 * Walked without recursion; call it on a value known not to nest too deeply. */
export function unsendablePart(value: unknown): string | null {
  const pending: unknown[] = [value]
  while (pending.length > 0) {
    const item = pending.pop()
    if (typeof item === 'function') return 'a function'
    if (typeof item === 'symbol') return 'a Symbol'
    if (item === null || typeof item !== 'object') continue
    if (typeof Node !== 'undefined' && item instanceof Node) return 'a DOM node'
    for (const child of Object.values(item)) pending.push(child)
  }
  // A Proxy (a reactive object among them) cannot be told from its target but by copying it, as the web
  // view does.
  if (typeof structuredClone !== 'function') return null
  try {
    structuredClone(value)
  } catch {
    return 'a Proxy or another object that cannot be copied'
  }
  return null
}

function rejectionText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

async function post(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.[HANDLER_NAME]
  if (!handler) throw 'The program is not reachable from this page'
  const message = { cmd, args }
  if (nestedDeeperThan(message, MAX_CALL_DEPTH)) throw `The arguments of ${cmd} are nested too deeply`
  const unsendable = unsendablePart(message)
  if (unsendable) throw `The arguments of ${cmd} hold ${unsendable}, which cannot be sent to the program`
  try {
    return await handler.postMessage(message)
  } catch (error) {
    // Callers get a plain text, whatever the web view wrapped it in.
    throw rejectionText(error)
  }
}

export function createWebkitBridge(): Bridge {
  return {
    invoke<T>(name: string, args: CommandArgs = {}): Promise<T> {
      return post(name, args) as Promise<T>
    },

    listen<E extends ShellEventName>(event: E, handler: (payload: ShellEvents[E]) => void): Unlisten {
      const type = EVENT_PREFIX + event
      const onEvent = (e: Event) => handler((e as CustomEvent<ShellEvents[E]>).detail)
      window.addEventListener(type, onEvent)
      return () => window.removeEventListener(type, onEvent)
    },

    async openFileDialog(options: OpenDialogOptions = {}): Promise<string | null> {
      const path = await post('dialog:open', { ...options })
      return typeof path === 'string' ? path : null
    },

    async revealItem(path: string): Promise<void> {
      await post('opener:reveal_item_in_dir', { path })
    },

    async openUrl(url: string): Promise<void> {
      await post('shell:open', { path: url })
    },

    async getAppVersion(): Promise<string> {
      const version = await post('app:version', {})
      if (typeof version !== 'string') throw 'The application version is not a text'
      return version
    },
  }
}
