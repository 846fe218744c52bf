import { describe, expect, it, vi } from 'vitest'
import { createWebkitBridge, HANDLER_NAME, MAX_CALL_DEPTH, nestedDeeperThan } from '../../src/bridge/webkit'
import { installFake } from './helpers'

describe('bridge', () => {
  it('sends each call as one {cmd, args} message with an empty object for no arguments', async () => {
    const ok = { success: true, errorKey: null }
    const fake = installFake({ replies: { get_settings: ok, encrypt_file: ok } })
    const bridge = createWebkitBridge()
    await bridge.invoke('get_settings')
    await bridge.invoke('encrypt_file', { filePath: '/tmp/a b.txt', outputPath: null })
    expect(fake.calls).toEqual([
      { kind: 'command', name: 'get_settings', args: {} },
      { kind: 'command', name: 'encrypt_file', args: { filePath: '/tmp/a b.txt', outputPath: null } },
    ])
  })

  it.each([
    ['an Error', (text: string) => Promise.reject(new Error(text))],
    ['a string', (text: string) => Promise.reject(text)],
  ])('a rejection carried as %s reaches the caller as its text', async (_, reject) => {
    window.webkit = { messageHandlers: { [HANDLER_NAME]: { postMessage: () => reject('Unknown command: nope') } } }
    await expect(createWebkitBridge().invoke('nope')).rejects.toBe('Unknown command: nope')
  })

  it('refuses a call nested deeper than the program reads, before posting it', async () => {
    const nest = (depth: number) => {
      let value: unknown = []
      for (let i = 1; i < depth; i++) value = [value]
      return value
    }
    expect(nestedDeeperThan(nest(3), 3)).toBe(false)
    expect(nestedDeeperThan(nest(4), 3)).toBe(true)
    expect(nestedDeeperThan({ a: [1, 'x', null], b: { c: {} } }, 3)).toBe(false)
    expect(nestedDeeperThan({ a: { b: { c: {} } } }, 3)).toBe(true)
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    expect(nestedDeeperThan(cyclic, MAX_CALL_DEPTH)).toBe(true)

    const fake = installFake({ replies: { save_identity: { success: true } } })
    const bridge = createWebkitBridge()
    // {cmd, args} and the argument record take two levels of the limit.
    await bridge.invoke('save_identity', { certificate: nest(MAX_CALL_DEPTH - 2) })
    await expect(bridge.invoke('save_identity', { certificate: nest(30000) })).rejects.toMatch(/nested too deeply/)
    expect(fake.calls).toHaveLength(1)
  })

  it.each([
    ['a function', () => ({ onDone: () => 1 }), /function/],
    ['a Symbol', () => ({ tag: Symbol('x') }), /Symbol/],
    ['a DOM node', () => ({ list: [document.createElement('div')] }), /DOM node/],
    ['a Proxy', () => ({ certificate: new Proxy({ serialNumber: '01' }, {}) }), /Proxy/],
  ])('refuses a call holding %s with the cause, before posting it', async (_, make, cause) => {
    const fake = installFake({ replies: { save_identity: { success: true } } })
    const refused = createWebkitBridge().invoke('save_identity', make())
    await expect(refused).rejects.toMatch(cause)
    await expect(refused).rejects.toMatch(/save_identity/)
    expect(fake.calls).toHaveLength(0)
  })

  it('rejects when the page runs outside the program', async () => {
    window.webkit = undefined
    await expect(createWebkitBridge().invoke('get_settings')).rejects.toMatch(/not reachable/)
  })

  it('reaches the shell operations under their service names', async () => {
    const fake = installFake({ replies: { 'dialog:open': '/home/u/file.cry' } })
    const bridge = createWebkitBridge()
    expect(await bridge.getAppVersion()).toBe('4.0.0')
    expect(await bridge.openFileDialog({ filters: [{ name: 'Vault', extensions: ['cry', 'zip'] }] })).toBe(
      '/home/u/file.cry',
    )
    await bridge.revealItem('/home/u/out.txt')
    await bridge.openUrl('https://example.org/dl')
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['app:version', {}],
      ['dialog:open', { filters: [{ name: 'Vault', extensions: ['cry', 'zip'] }] }],
      ['opener:reveal_item_in_dir', { path: '/home/u/out.txt' }],
      ['shell:open', { path: 'https://example.org/dl' }],
    ])
  })

  it('a cancelled dialog gives null', async () => {
    installFake({ replies: { 'dialog:open': null } })
    expect(await createWebkitBridge().openFileDialog()).toBeNull()
  })

  it('delivers window drops to listeners until they unsubscribe', () => {
    const fake = installFake()
    const bridge = createWebkitBridge()
    const drops = vi.fn()
    const leaves = vi.fn()
    const stop = bridge.listen('drag-drop', drops)
    bridge.listen('drag-leave', leaves)
    fake.emit('drag-drop', { paths: ['/tmp/x.cry', '/tmp/"quoted"\\name'], position: { x: 1, y: 2 } })
    fake.emit('drag-leave', null)
    stop()
    fake.emit('drag-drop', { paths: ['/tmp/late.cry'] })
    expect(drops).toHaveBeenCalledTimes(1)
    expect(drops).toHaveBeenCalledWith({ paths: ['/tmp/x.cry', '/tmp/"quoted"\\name'], position: { x: 1, y: 2 } })
    expect(leaves).toHaveBeenCalledWith(null)
  })
})
