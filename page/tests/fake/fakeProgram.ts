// A stand-in for the native program behind the page's bridge, for tests only.
// It answers the WebKit script messages the bridge sends and pushes shell events the way the shell does.
// Replies are JSON values; { $reject: text } rejects the call; { $sequence: [...] } answers call by call
// (the last one repeats). Held names wait until the test releases them.

export type Reply = unknown
export interface FakeConfig {
  replies?: Record<string, Reply>
  held?: string[]
}

export interface RecordedCall {
  /** Shell operations are named "<service>:<operation>"; commands have plain names. */
  kind: 'command' | 'shell'
  name: string
  args: Record<string, unknown>
}

interface Pending {
  name: string
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
  args: Record<string, unknown>
}

export const SIGNED_OUT_REPLIES: Record<string, Reply> = {
  check_auth_status: {
    success: true,
    isAuthenticated: false,
    tokenStatus: 'missing',
    timeRemainingSeconds: null,
    errorKey: null,
  },
  auto_login: { success: false, user: null, errorKey: 'BRENIK_ERROR_API_NOT_AUTHENTICATED' },
  get_stored_credentials: { success: true, hasCredentials: false, email: null, errorKey: null },
  get_transfer_limits: {
    maxFilesFree: 3,
    maxFilesGiga: 50,
    maxSizeFree: 5242880,
    maxSizeGiga: 104857600,
    expiryHoursFree: 48,
    expiryHoursGiga: 168,
    storageSizeGiga: 1073741824,
  },
  get_transfer_history: { success: true, transfers: [], storageUsed: 0, errorKey: null },
  logout: { success: true, errorKey: null },
  clear_stored_credentials: { success: true, errorKey: null },
  'app:version': '4.0.0',
  'shell:open': null,
  'opener:reveal_item_in_dir': null,
  'dialog:open': null,
}

export function sampleUser(overrides: Record<string, unknown> = {}) {
  return {
    isAuthenticated: true,
    username: 'alice',
    email: 'alice@example.org',
    lastLoginDate: '2026-12-01T10:00:00Z',
    smsCredit: 4,
    storagePlan: 'free',
    storagePlanExpiry: null,
    storageUsed: 1234,
    accountState: 'verified',
    saveCredentials: false,
    autoLogin: false,
    ...overrides,
  }
}

/** Replies of a program whose last sign-in token is still valid. */
export function signedInReplies(user = sampleUser()): Record<string, Reply> {
  return {
    ...SIGNED_OUT_REPLIES,
    check_auth_status: {
      success: true,
      isAuthenticated: true,
      tokenStatus: 'valid',
      timeRemainingSeconds: 3600,
      errorKey: null,
    },
    auto_login: { success: true, user, errorKey: null },
    get_stored_credentials: { success: true, hasCredentials: true, email: user.email, errorKey: null },
  }
}

function clone<T>(value: T): T {
  return value === undefined ? value : JSON.parse(JSON.stringify(value))
}

export class FakeProgram {
  readonly calls: RecordedCall[] = []
  private replies: Record<string, Reply>
  private served = new Map<string, number>()
  private held = new Set<string>()
  private pending: Pending[] = []
  private waiters: { name: string; count: number; resolve: () => void }[] = []

  constructor(
    private readonly win: Window,
    config: FakeConfig = {},
  ) {
    this.replies = { ...SIGNED_OUT_REPLIES, ...(config.replies ?? {}) }
    for (const name of config.held ?? []) this.held.add(name)
  }

  /** Installs the fake where the bridge looks for the shell's message handler. */
  install(handlerName: string): this {
    const handler = { postMessage: (message: unknown) => this.receive(message) }
    const w = this.win as unknown as { webkit?: { messageHandlers?: Record<string, unknown> } }
    w.webkit = { messageHandlers: { [handlerName]: handler } }
    return this
  }

  setReply(name: string, reply: Reply): void {
    this.replies[name] = reply
    this.served.delete(name)
  }

  hold(name: string): void {
    this.held.add(name)
  }

  /** Answers the oldest held call of that name, with the given reply or the configured one. */
  release(name: string, ...reply: [Reply?]): void {
    const index = this.pending.findIndex((p) => p.name === name)
    if (index < 0) throw new Error(`no held call of ${name}`)
    const [call] = this.pending.splice(index, 1)
    if (this.pending.every((p) => p.name !== name)) this.held.delete(name)
    this.settle(call, reply.length ? reply[0] : this.nextReply(name))
  }

  pendingCount(name: string): number {
    return this.pending.filter((p) => p.name === name).length
  }

  commandNames(): string[] {
    return this.calls.filter((c) => c.kind === 'command').map((c) => c.name)
  }

  callCount(name: string): number {
    return this.calls.filter((c) => c.name === name).length
  }

  /** Resolves once `name` has been called `count` times in all. */
  whenCalled(name: string, count = 1): Promise<void> {
    if (this.callCount(name) >= count) return Promise.resolve()
    return new Promise((resolve) => this.waiters.push({ name, count, resolve }))
  }

  /** Pushes a shell event to the page, as the shell does for window drag and drop. */
  emit(event: 'drag-drop' | 'drag-over' | 'drag-leave', detail: unknown): void {
    const Custom = (this.win as unknown as { CustomEvent: typeof CustomEvent }).CustomEvent
    this.win.dispatchEvent(new Custom(`brenik:${event}`, { detail: clone(detail) }))
  }

  private receive(message: unknown): Promise<unknown> {
    const m = message as { cmd?: unknown; args?: unknown }
    if (typeof m !== 'object' || m === null || typeof m.cmd !== 'string') {
      return Promise.reject(new Error('malformed message'))
    }
    const args = m.args ?? {}
    if (typeof args !== 'object' || args === null || Array.isArray(args)) {
      return Promise.reject(new Error(`invalid args for command \`${m.cmd}\``))
    }
    const kind = m.cmd.includes(':') ? 'shell' : 'command'
    const call: RecordedCall = { kind, name: m.cmd, args: clone(args as Record<string, unknown>) }
    this.calls.push(call)
    this.waiters = this.waiters.filter((w) => {
      if (w.name === call.name && this.callCount(w.name) >= w.count) {
        w.resolve()
        return false
      }
      return true
    })
    return new Promise((resolve, reject) => {
      const pending: Pending = { name: call.name, resolve, reject, args: call.args }
      if (this.held.has(call.name)) this.pending.push(pending)
      else this.settle(pending, this.nextReply(call.name))
    })
  }

  private nextReply(name: string): Reply {
    if (!(name in this.replies)) return { $reject: `Unknown command: ${name}` }
    const reply = this.replies[name] as { $sequence?: Reply[] } | Reply
    const sequence = (reply as { $sequence?: Reply[] } | null)?.$sequence
    if (!Array.isArray(sequence)) return reply
    const n = this.served.get(name) ?? 0
    this.served.set(name, n + 1)
    return sequence[Math.min(n, sequence.length - 1)]
  }

  private settle(call: Pending, reply: Reply): void {
    const rejection = (reply as { $reject?: unknown } | null)?.$reject
    // Answer asynchronously, like the real shell.
    setTimeout(() => {
      if (typeof rejection === 'string') call.reject(new Error(rejection))
      else call.resolve(clone(reply))
    }, 0)
  }
}
