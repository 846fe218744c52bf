/** Arguments of a command: one object of lowerCamelCase keys, optional values sent as null. */
export type CommandArgs = Record<string, unknown>

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  /** The page always asks for a single file. */
  multiple?: false
  filters?: DialogFilter[]
}

/** Window drag-and-drop events the shell delivers to the page. */
export interface DropPosition {
  x: number
  y: number
}

export interface ShellEvents {
  'drag-drop': { paths: string[]; position?: DropPosition }
  'drag-over': { position?: DropPosition } | null
  'drag-leave': null
}

export type ShellEventName = keyof ShellEvents

export type Unlisten = () => void

/** The page's only door to the program. */
export interface Bridge {
  /** Calls a program command; resolves with its reply, rejects with a text. */
  invoke<T = unknown>(name: string, args?: CommandArgs): Promise<T>
  /** Subscribes to a shell event; the returned function unsubscribes. */
  listen<E extends ShellEventName>(event: E, handler: (payload: ShellEvents[E]) => void): Unlisten
  /** Shows the file-open dialog; resolves with the chosen path, or null when cancelled. */
  openFileDialog(options?: OpenDialogOptions): Promise<string | null>
  /** Shows a file in the file manager. */
  revealItem(path: string): Promise<void>
  /** Opens an address with the system's default handler. */
  openUrl(url: string): Promise<void>
  /** The application's version text. */
  getAppVersion(): Promise<string>
}
