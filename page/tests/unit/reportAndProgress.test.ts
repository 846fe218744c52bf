import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import ProgressBar from '../../src/components/ProgressBar.vue'
import ReportSection from '../../src/components/ReportSection.vue'
import { quietCall, reportedCall } from '../../src/composables/commandCall'
import { useReport } from '../../src/composables/useReport'
import { setLocale, translate } from '../../src/i18n'
import { installFake } from './helpers'

const report = useReport()

beforeEach(() => {
  setLocale('en')
  report.reset()
})

afterEach(() => {
  vi.restoreAllMocks()
})

describe('report line', () => {
  it.each([
    ['settingsSave', 'error', (): string => translate('errors.settingsSave'), 'rgb(198, 40, 40)'],
    ['encryption.success', 'information', (): string => translate('encryption.success'), 'rgb(45, 121, 48)'],
    ['errors.generic', 'error', (): string => translate('errors.generic'), 'rgb(198, 40, 40)'],
    ['NO_SUCH_MESSAGE', 'error', (): string => 'NO_SUCH_MESSAGE', 'rgb(198, 40, 40)'],
  ] as const)('key %s as %s', async (key, type, text, color) => {
    const wrapper = mount(ReportSection)
    report.setMessage(key, type)
    await nextTick()
    const message = wrapper.get('.report-message')
    expect(message.text()).toBe(text())
    expect(message.text()).not.toBe('')
    expect((message.element as HTMLElement).style.color).toBe(color)
    expect(wrapper.text()).toContain('☞')
    expect(wrapper.text()).toContain('☜')
  })

  it('is a live region from the start, which the text fills later and a reset empties', async () => {
    const wrapper = mount(ReportSection)
    const region = wrapper.get('[role=status]').element
    expect(region.textContent?.trim()).toBe('')
    report.setError('settingsSave')
    await nextTick()
    expect(wrapper.get('[role=status]').element).toBe(region)
    expect(region.textContent).toContain(translate('errors.settingsSave'))
    report.reset()
    await nextTick()
    expect(wrapper.get('[role=status]').element).toBe(region)
    expect(region.textContent?.trim()).toBe('')
  })

  it('is hidden, not empty, after reset', async () => {
    const wrapper = mount(ReportSection)
    report.setError('settingsSave')
    await nextTick()
    expect(wrapper.find('.report-banner').exists()).toBe(true)
    report.reset()
    await nextTick()
    expect(wrapper.find('.report-banner').exists()).toBe(false)
    expect(report.messageKey.value).toBe('REPORT_EMPTY_TEXT')
    expect(report.hasMessage.value).toBe(false)
  })

  it('is shown again in a newly chosen language', async () => {
    const wrapper = mount(ReportSection)
    report.setError('BRENIK_ERROR_API_NETWORK')
    await nextTick()
    expect(wrapper.get('.report-message').text()).toBe('Network error. Check your connection.')
    setLocale('fr')
    await nextTick()
    expect(wrapper.get('.report-message').text()).toBe('Erreur réseau. Vérifiez votre connexion.')
  })

  it('shows texts as text, never as markup', async () => {
    const wrapper = mount(ReportSection)
    report.setError('<img src=x onerror=alert(1)>')
    await nextTick()
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.get('.report-message').text()).toBe('<img src=x onerror=alert(1)>')
  })
})

describe('calling rule', () => {
  const options = { fallbackKey: 'encryptionFailed', consoleContext: 'Encryption failed:', successKey: 'encryption.success' }

  it.each([
    ['success with a word', { success: true, errorKey: null }, 'encryption.success', 'information'],
    ['failure with its key', { success: false, errorKey: 'BRENIK_ERROR_IO' }, 'BRENIK_ERROR_IO', 'error'],
    ['failure without a key', { success: false, errorKey: null }, 'encryptionFailed', 'error'],
    ['failure with an empty key', { success: false, errorKey: '' }, 'encryptionFailed', 'error'],
    ['rejection', { $reject: 'Unknown command: encrypt_file' }, 'encryptionFailed', 'error'],
  ])('%s', async (_, reply, key, type) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    installFake({ replies: { encrypt_file: reply } })
    report.setError('left over from before')
    await reportedCall('encrypt_file', { filePath: '/x' }, options)
    expect([report.messageKey.value, report.type.value]).toEqual([key, type])
    if ('$reject' in reply) expect(error).toHaveBeenCalledWith('Encryption failed:', 'Unknown command: encrypt_file')
    else expect(error).not.toHaveBeenCalled()
  })

  it('clears the line before the call and says nothing for a success not worth a word', async () => {
    const fake = installFake({ replies: { save_settings: { success: true, errorKey: null } }, held: ['save_settings'] })
    report.setError('settingsSave')
    const done = reportedCall('save_settings', {}, { fallbackKey: 'settingsSave', consoleContext: 'Save failed:' })
    expect(report.hasMessage.value).toBe(false)
    await fake.whenCalled('save_settings')
    fake.release('save_settings')
    await done
    expect(report.hasMessage.value).toBe(false)
  })

  it('a call that only fills a screen logs its rejection and reports nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    installFake({ replies: { get_file_size: { $reject: 'No such file' } } })
    expect(await quietCall('get_file_size', { path: '/gone' }, 'Failed to read size:')).toBeNull()
    expect(error).toHaveBeenCalledWith('Failed to read size:', 'No such file')
    expect(report.hasMessage.value).toBe(false)
  })
})

describe('ProgressBar', () => {
  it.each([
    [-5, 'Encrypting...', '0%', '0%'],
    [150, 'Encrypting...', '100%', '100%'],
    [33.4, 'Encrypting...', '33%', '33.4%'],
    [99.5, 'Encrypting...', '100%', '99.5%'],
    [Number.NaN, 'Encrypting...', '0%', '0%'],
  ])('progress %s shows %s with a fill of %s', (progress, status, label, width) => {
    const wrapper = mount(ProgressBar, { props: { progress, status } })
    expect(wrapper.get('.progress-value').text()).toBe(label)
    expect((wrapper.get('.progress-fill').element as HTMLElement).style.width).toBe(width)
    expect(wrapper.get('.progress-status').text()).toBe(status)
  })

  it('an empty status shows the processing text', () => {
    const wrapper = mount(ProgressBar, { props: { progress: 10, status: '' } })
    expect(wrapper.get('.progress-status').text()).toBe(translate('decryption.progress.processing'))
    expect(wrapper.get('.progress-status').text()).not.toBe('decryption.progress.processing')
  })
})
