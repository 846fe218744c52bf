const UNITS = ['Bytes', 'KB', 'MB', 'GB'] as const

/**
 * Size text in decimal units, two decimals at most, halves rounded up.
 * The unit is chosen before rounding (999999 gives "1000 KB"); sizes past the last unit stay in GB.
 * Integer arithmetic keeps large sizes exact.
 */
export function formatFileSize(size: number): string {
  if (!Number.isFinite(size) || size <= 0) return '0 Bytes'
  const bytes = BigInt(Math.trunc(size))
  if (bytes === 0n) return '0 Bytes'

  let index = 0
  let divisor = 1n
  while (index < UNITS.length - 1 && bytes >= divisor * 1000n) {
    divisor *= 1000n
    index += 1
  }
  const hundredths = (bytes * 100n + divisor / 2n) / divisor
  const whole = hundredths / 100n
  const fraction = hundredths % 100n
  let text = whole.toString()
  if (fraction !== 0n) {
    text += '.' + fraction.toString().padStart(2, '0').replace(/0$/, '')
  }
  return `${text} ${UNITS[index]}`
}
