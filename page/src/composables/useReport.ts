import { computed, readonly, ref } from 'vue'

export type ReportType = 'none' | 'information' | 'error'

export const REPORT_EMPTY_TEXT = 'REPORT_EMPTY_TEXT'

// One report line for the whole page; it outlives tab changes on purpose.
const messageKey = ref<string>(REPORT_EMPTY_TEXT)
const type = ref<ReportType>('none')

const hasMessage = computed(() => type.value !== 'none')
const messageColor = computed(() => (type.value === 'information' ? '#2d7930' : '#c62828'))

function setMessage(key: string, kind: ReportType): void {
  messageKey.value = key
  type.value = kind
}

function reset(): void {
  setMessage(REPORT_EMPTY_TEXT, 'none')
}

function setInfo(key: string): void {
  setMessage(key, 'information')
}

function setError(key: string): void {
  setMessage(key, 'error')
}

export function useReport() {
  return {
    messageKey: readonly(messageKey),
    type: readonly(type),
    hasMessage,
    messageColor,
    reset,
    setMessage,
    setInfo,
    setError,
  }
}
