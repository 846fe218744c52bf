import { describe, expect, it } from 'vitest'
import { normalizePhoneNumber } from '../../src/utils/phoneNumber'

describe('normalizePhoneNumber', () => {
  it.each([
    ['06 12 34 56 78', '+33612345678'],
    ['07.12.34.56.78', '+33712345678'],
    ['0612', '0612'],
    ['+44 20 7946 0000', '+442079460000'],
    ['05 12 34 56 78', '0512345678'],
    ['(06) 12-34-56-78', '+33612345678'],
    ['061234567', '061234567'],
    ['06123456789', '06123456789'],
    ['+33 6 12 34 56 78', '+33612345678'],
    ['abc', ''],
  ])('%s -> %s', (typed, sent) => {
    expect(normalizePhoneNumber(typed)).toBe(sent)
  })
})
