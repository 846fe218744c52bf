import { flushPromises, mount } from '@vue/test-utils'
import type { VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { sampleUser, signedInReplies } from '../fake/fakeProgram'
import type { FakeConfig } from '../fake/fakeProgram'
import { installFake } from './helpers'

// App, its account state and the report line are page-wide singletons: load them afresh for each test.
async function mountApp(config: FakeConfig, preferences: Record<string, string> = {}) {
  vi.resetModules()
  localStorage.clear()
  for (const [key, value] of Object.entries(preferences)) localStorage.setItem(key, value)
  const fake = installFake(config)
  const { default: App } = await import('../../src/App.vue')
  const { useAccount } = await import('../../src/composables/useAccount')
  const fetchesBefore = versionsFetch.mock.calls.length
  const wrapper = mount(App)
  mounted.push(wrapper)
  // The update check must have fetched while the stand-in is in place.
  await vi.waitFor(() => expect(versionsFetch.mock.calls.length).toBe(fetchesBefore + 1))
  // The start-up check has ended once the loading flag drops.
  await fake.whenCalled('check_auth_status')
  await vi.waitFor(() => expect(useAccount().isLoading.value).toBe(false))
  await flushPromises()
  return { fake, wrapper, account: useAccount() }
}

const tabs = (w: VueWrapper) => w.findAll('.tab-button').map((b) => b.attributes('data-tab'))
const active = (w: VueWrapper) => w.get('.tab-button.active').attributes('data-tab')

const mounted: VueWrapper[] = []
const versionsFetch = vi.fn(() => Promise.resolve(new Response('{"vault":{"version":"4.0.0","url":"u"}}')))

// The first load compiles every screen of the page, which on a busy machine takes seconds;
// the loads of the tests below reuse that work.
beforeAll(async () => {
  await import('../../src/App.vue')
}, 120_000)

beforeEach(() => {
  vi.stubGlobal('fetch', versionsFetch)
})

afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  vi.unstubAllGlobals()
})

describe('App sign-in gate', () => {
  it('signing in later on the account tab adds the tabs but changes no tab', async () => {
    const user = sampleUser()
    const { wrapper, account } = await mountApp({ replies: { login: { success: true, user, errorKey: null } } })
    expect(tabs(wrapper)).toEqual(['decryption', 'account'])
    await account.login(user.email, 'pw')
    await flushPromises()
    expect(tabs(wrapper)).toEqual(['settings', 'encryption', 'decryption', 'account'])
    expect(active(wrapper)).toBe('account')
    expect(wrapper.get('.user-name').text()).toBe(user.username)
  })

  it('a changed password signs out and leaves Encryption for Account', async () => {
    const { wrapper, account } = await mountApp({
      replies: { ...signedInReplies(), change_password: { success: true, errorKey: null } },
    })
    expect(active(wrapper)).toBe('encryption')
    await account.changePassword('old', 'newpassword')
    await flushPromises()
    expect(tabs(wrapper)).toEqual(['decryption', 'account'])
    expect(active(wrapper)).toBe('account')
  })

  it('a screen is made afresh each time its tab is chosen', async () => {
    const { wrapper } = await mountApp({ replies: signedInReplies() })
    const first = wrapper.get('.encryption-view').element
    await wrapper.get('.tab-button[data-tab=decryption]').trigger('click')
    expect(wrapper.find('.encryption-view').exists()).toBe(false)
    await wrapper.get('.tab-button[data-tab=encryption]').trigger('click')
    expect(wrapper.get('.encryption-view').element).not.toBe(first)
  })
})

describe('a saved sign-in that stays', () => {
  const KEPT = { success: false, errorKey: 'signInNotRemoved' }
  const MESSAGE = 'The saved sign-in could not be removed'

  it('signing out keeps the user and says so', async () => {
    const { wrapper, account } = await mountApp({ replies: { ...signedInReplies(), logout: KEPT } })
    await wrapper.get('.logout-btn').trigger('click')
    await flushPromises()
    expect(account.isAuthenticated.value).toBe(true)
    expect(wrapper.get('.report-message').text()).toBe(MESSAGE)
  })

  it('unticking Save credentials says so', async () => {
    const remembered = { success: true, hasCredentials: true, email: 'a@b.c', password: 'pw', errorKey: null }
    const { wrapper } = await mountApp({
      replies: { get_stored_credentials_with_password: remembered, clear_stored_credentials: KEPT },
    })
    const box = () => wrapper.get('input.save-credentials').element as HTMLInputElement
    await vi.waitFor(() => expect(box().checked).toBe(true))
    await wrapper.get('input.save-credentials').setValue(false)
    await flushPromises()
    expect(wrapper.get('.report-message').text()).toBe(MESSAGE)
  })
})

describe('the login form and the remembered login', () => {
  const box = (w: VueWrapper) => w.get('input.save-credentials').element as HTMLInputElement
  const unread = {
    success: false,
    hasCredentials: false,
    email: null,
    password: null,
    errorKey: 'BRENIK_ERROR_IO',
  }
  const none = { success: true, hasCredentials: false, email: null, password: null, errorKey: null }

  it('a read that failed changes nothing; nothing stored unticks Save credentials and forgets', async () => {
    for (const [reply, kept] of [
      [unread, true],
      [none, false],
    ] as const) {
      const { fake, wrapper } = await mountApp(
        { replies: { get_stored_credentials_with_password: reply } },
        { saveCredentials: 'true' },
      )
      await fake.whenCalled('get_stored_credentials_with_password')
      await flushPromises()
      expect(box(wrapper).checked).toBe(kept)
      expect(fake.callCount('clear_stored_credentials')).toBe(kept ? 0 : 1)
      expect(localStorage.getItem('saveCredentials')).toBe(kept ? 'true' : 'false')
      expect((wrapper.get('input[type=email]').element as HTMLInputElement).value).toBe('')
    }
  })
})
