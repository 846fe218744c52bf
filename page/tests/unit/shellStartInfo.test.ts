import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import AppFooter from '../../src/components/AppFooter.vue'
import { installFake } from './helpers'

afterEach(() => {
  delete window.__brenikShell
})

describe('what the shell gives with the page', () => {
  it('shows the version at once, with the version query still unanswered', async () => {
    window.__brenikShell = { version: '4.0.0', recovered: false }
    const fake = installFake({ held: ['app:version'] })
    const footer = mount(AppFooter)
    expect(footer.text()).toContain('v4.0.0')
    expect(footer.text()).not.toContain('...')
    await vi.waitFor(() => expect(fake.pendingCount('app:version')).toBe(1))
    fake.release('app:version')
    await flushPromises()
    expect(footer.text()).toContain('v4.0.0')
    footer.unmount()
  })

  it('without it, the footer waits for the query as before', async () => {
    const fake = installFake({ held: ['app:version'] })
    const footer = mount(AppFooter)
    expect(footer.text()).toContain('v...')
    await vi.waitFor(() => expect(fake.pendingCount('app:version')).toBe(1))
    fake.release('app:version')
    await vi.waitFor(() => expect(footer.text()).toContain('v4.0.0'))
    footer.unmount()
  })

  it('a reload after the page process ended reports the generic error once', async () => {
    vi.resetModules()
    window.__brenikShell = { version: '4.0.0', recovered: true }
    installFake()
    document.body.innerHTML = '<div id="app"></div>'
    vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new Error('offline'))))
    await import('../../src/main')
    const { useReport } = await import('../../src/composables/useReport')
    expect(useReport().messageKey.value).toBe('errors.generic')
    expect(useReport().type.value).toBe('error')
    vi.unstubAllGlobals()
  })
})
