// Texts and colours of the account profile, kept apart so that they can be checked with a fixed clock.

export type Tone = 'plain' | 'warning' | 'danger'

const DAY_MS = 86_400_000

/** The web view's own text for a date it cannot read. */
const INVALID_DATE_TEXT = String(new Date(Number.NaN))

function formatDate(value: string | null | undefined, locale: string, options: Intl.DateTimeFormatOptions): string {
  if (!value) return '-'
  const date = new Date(value)
  // Formatting an unreadable date throws; the profile shows the usual text instead.
  if (Number.isNaN(date.getTime())) return INVALID_DATE_TEXT
  return new Intl.DateTimeFormat(locale, options).format(date)
}

export function lastLoginText(value: string | null | undefined, locale: string): string {
  return formatDate(value, locale, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })
}

export function expiryText(value: string | null | undefined, locale: string): string {
  return formatDate(value, locale, { year: 'numeric', month: 'long', day: 'numeric' })
}

export function planKey(plan: string): string {
  if (plan === 'giga_month') return 'account.profile.planGigaMonth'
  if (plan === 'giga_year') return 'account.profile.planGigaYear'
  return 'account.profile.planFree'
}

/** Stored bytes in megabytes with one decimal, against the fixed 1 GB of the giga plans. */
export function storageText(bytes: number): string {
  return `${(bytes / 1_000_000).toFixed(1)} MB / 1 GB`
}

export function creditTone(credit: number): Tone {
  if (credit === 0) return 'danger'
  return credit <= 3 ? 'warning' : 'plain'
}

/** Whole days from `now` to the expiry, rounded up; null without a readable date. */
export function daysLeft(expiry: string | null | undefined, now: number): number | null {
  if (!expiry) return null
  const at = new Date(expiry).getTime()
  if (Number.isNaN(at)) return null
  return Math.ceil((at - now) / DAY_MS)
}

export function expiryTone(days: number | null): Tone {
  if (days === null) return 'plain'
  if (days <= 1) return 'danger'
  return days <= 7 ? 'warning' : 'plain'
}
