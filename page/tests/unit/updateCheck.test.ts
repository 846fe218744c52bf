import { afterEach, describe, expect, it, vi } from 'vitest'
import { findUpdate, VERSIONS_URL } from '../../src/composables/useUpdateCheck'

afterEach(() => {
  vi.restoreAllMocks()
})

const json = (body: unknown, status = 200) =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })

describe('update check', () => {
  it('asks the maker site for the versions document', () => {
    expect(VERSIONS_URL).toMatch(/^https:\/\/[^/]+\/api\/versions\.php$/)
  })

  it.each([
    {
      name: 'newer version',
      response: () => json({ vault: { version: '4.0.1', url: 'https://example.org/dl' }, other: {} }),
      result: { version: '4.0.1', url: 'https://example.org/dl' },
      log: null,
    },
    {
      name: 'newer version without an address',
      response: () => json({ vault: { version: '4.1' } }),
      result: { version: '4.1', url: null },
      log: null,
    },
    { name: 'same version', response: () => json({ vault: { version: '4.0.0', url: 'u' } }), result: null, log: null },
    { name: 'older version', response: () => json({ vault: { version: '3.9.9', url: 'u' } }), result: null, log: null },
    { name: 'status 404', response: () => json('gone', 404), result: null, log: ['Failed to fetch versions:', 404] },
    { name: 'not JSON', response: () => json('<html>'), result: null, log: 'Update check failed:' },
    { name: 'no vault member', response: () => json({ app: { version: '9' } }), result: null, log: 'Update check failed:' },
    { name: 'version not a text', response: () => json({ vault: { version: 5 } }), result: null, log: 'Update check failed:' },
    { name: 'JSON null', response: () => json('null'), result: null, log: 'Update check failed:' },
    {
      name: 'no network',
      response: () => Promise.reject(new TypeError('Failed to fetch')),
      result: null,
      log: 'Update check failed:',
    },
  ])('$name', async ({ response, result, log }) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const found = await findUpdate({
      currentVersion: async () => '4.0.0',
      fetchVersions: async () => response(),
    })
    expect(found).toEqual(result)
    if (log === null) expect(error).not.toHaveBeenCalled()
    else if (Array.isArray(log)) expect(error).toHaveBeenCalledWith(...log)
    else expect(error.mock.calls[0][0]).toBe(log)
  })

  it('a failed version query ends the check before any fetch', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const fetchVersions = vi.fn()
    expect(await findUpdate({ currentVersion: () => Promise.reject('no shell'), fetchVersions })).toBeNull()
    expect(fetchVersions).not.toHaveBeenCalled()
    expect(error).toHaveBeenCalledWith('Update check failed:', 'no shell')
  })
})
