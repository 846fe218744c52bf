import { describe, expect, it } from 'vitest'
import { formatFileSize } from '../../src/utils/formatFileSize'
import { isNewerVersion } from '../../src/utils/version'

describe('formatFileSize', () => {
  it.each([
    [0, '0 Bytes'],
    [1, '1 Bytes'],
    [999, '999 Bytes'],
    [1000, '1 KB'],
    [1234, '1.23 KB'],
    [1235, '1.24 KB'], // half rounds up
    [1005, '1.01 KB'], // half rounds up where floating point would give 1.00
    [1500000, '1.5 MB'],
    [999999, '1000 KB'], // unit chosen before rounding
    [1000000, '1 MB'],
    [2147483648, '2.15 GB'],
    [999_999_999_999, '1000 GB'],
    [10 ** 12, '1000 GB'], // no unit past GB
    [1234567890123456, '1234567.89 GB'],
    [Number.MAX_SAFE_INTEGER, '9007199.25 GB'],
  ])('%d bytes -> %s', (size, text) => {
    expect(formatFileSize(size)).toBe(text)
  })

  it.each([-5, Number.NaN, Number.POSITIVE_INFINITY])('%d gives 0 Bytes rather than a broken text', (size) => {
    expect(formatFileSize(size)).toBe('0 Bytes')
  })
})

describe('isNewerVersion', () => {
  it.each([
    ['4.0.0', '4.0.1', true],
    ['4.0.0', '4.1', true],
    ['4.0.0', '4.0.0.1', true],
    ['4.0.0', '4.0', false],
    ['4.0.0', '4.0.0', false],
    ['4.0.0', '3.9.9', false],
    ['4.0.9', '4.0.10', true],
    ['4.0.0', '4.0.0-beta', false],
    ['4.0.0', '4.0.1-beta', false], // "1-beta" is not all digits, so 0
    ['4.0.0', '5.x', true],
    ['4.0.0', '', false],
    ['4.0.0', '4..1', true],
    ['4.0.0', '4.0.99999999999999999999', true], // beyond double precision
    ['4.0.99999999999999999999', '4.0.99999999999999999998', false],
  ])('(%s, %s) -> %s', (current, latest, newer) => {
    expect(isNewerVersion(current, latest)).toBe(newer)
  })
})
