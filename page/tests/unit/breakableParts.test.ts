import { describe, expect, it } from 'vitest'
import { breakableParts } from '../../src/utils/breakableParts'

describe('breakableParts', () => {
  it.each([
    ['alice@example.org', ['alice@', 'example.', 'org']],
    ['a.b--c@d', ['a.', 'b--', 'c@', 'd']],
    ['trailing.', ['trailing.']],
    ['.leading', ['.', 'leading']],
    ['plain', ['plain']],
    ['', []],
  ])('%s breaks only after its separators', (text, parts) => {
    expect(breakableParts(text)).toEqual(parts)
    expect(breakableParts(text).join('')).toBe(text)
  })
})
