import { describe, expect, it } from 'vitest'
import { creditTone, daysLeft, expiryText, expiryTone, lastLoginText, storageText } from '../../src/utils/profileText'

const NOW = Date.parse('2026-12-17T12:00:00Z')
const HOUR = 3_600_000
const at = (hours: number) => new Date(NOW + hours * HOUR).toISOString()

describe('profile texts', () => {
  it.each([
    [at(30), 2, 'warning'],
    [at(20), 1, 'danger'],
    [at(-5), -0, 'danger'],
    [at(-50), -2, 'danger'],
    [at(7 * 24), 7, 'warning'],
    [at(8 * 24), 8, 'plain'],
    [null, null, 'plain'],
    ['not a date', null, 'plain'],
  ])('expiry %s: %s days, %s', (expiry, days, tone) => {
    expect(daysLeft(expiry, NOW)).toBe(days)
    expect(expiryTone(daysLeft(expiry, NOW))).toBe(tone)
  })

  it.each([
    [0, 'danger'],
    [1, 'warning'],
    [3, 'warning'],
    [4, 'plain'],
  ])('%s SMS credits are %s', (credit, tone) => {
    expect(creditTone(credit)).toBe(tone)
  })

  it.each([
    [0, '0.0 MB / 1 GB'],
    [1_250_000, '1.3 MB / 1 GB'],
    [12_345_678, '12.3 MB / 1 GB'],
    [1_000_000_000, '1000.0 MB / 1 GB'],
  ])('%s bytes stored: %s', (bytes, text) => {
    expect(storageText(bytes)).toBe(text)
  })

  it('dates: "-" when absent, the invalid-date text when unreadable, the language otherwise', () => {
    expect(lastLoginText(null, 'en')).toBe('-')
    expect(expiryText('', 'de')).toBe('-')
    expect(lastLoginText('31/12/2026', 'fr')).toBe('Invalid Date')
    expect(expiryText('2026-12-18T12:00:00Z', 'de')).toBe('18. Dezember 2026')
    expect(lastLoginText('2026-12-01T10:05:00Z', 'en')).toMatch(/^Dec 1, 2026, \d\d:05 (AM|PM)$/)
  })
})
