// Transport to the native shell: WebKit script messages with replies, and DOM events for pushes.
import type { Bridge, CommandArgs, OpenDialogOptions, ShellEventName, ShellEvents, Unlisten } from './types'

/** Name of the script-message handler the shell registers. */
export const HANDLER_NAME = 'vantorel'
/** DOM event on window through which the shell pushes its events ({ event, payload } in detail). */
export const SHELL_EVENT = 'vantorel-shell-event'

export type NativeMessage =
  | { kind: 'command'; name: string; args: CommandArgs }
  | { kind: 'service'; name: string; args: Record<string, unknown> }

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> }
  }
}

function rejectionText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

async function post(message: NativeMessage): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.[HANDLER_NAME]
  if (!handler) throw 'The program is not reachable from this page'
  try {
    return await handler.postMessage(message)
  } catch (error) {
    // Callers get a plain text, whatever the web view wrapped it in.
    throw rejectionText(error)
  }
}

function service(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return post({ kind: 'service', name, args })
}

export function createWebkitBridge(): Bridge {
  return {
    invoke<T>(name: string, args: CommandArgs = {}): Promise<T> {
      return post({ kind: 'command', name, args }) as Promise<T>
    },

    listen<E extends ShellEventName>(event: E, handler: (payload: ShellEvents[E]) => void): Unlisten {
      const onEvent = (e: Event) => {
        const detail = (e as CustomEvent).detail as { event?: unknown; payload?: unknown } | null
        if (detail && detail.event === event) handler(detail.payload as ShellEvents[E])
      }
      window.addEventListener(SHELL_EVENT, onEvent)
      return () => window.removeEventListener(SHELL_EVENT, onEvent)
    },

    async openFileDialog(options: OpenDialogOptions = {}): Promise<string | null> {
      const path = await service('dialog.open', { ...options })
      return typeof path === 'string' ? path : null
    },

    async revealItem(path: string): Promise<void> {
      await service('opener.reveal', { path })
    },

    async openUrl(url: string): Promise<void> {
      await service('shell.open', { url })
    },

    async getAppVersion(): Promise<string> {
      const version = await service('app.version')
      if (typeof version !== 'string') throw 'The application version is not a text'
      return version
    },
  }
}
