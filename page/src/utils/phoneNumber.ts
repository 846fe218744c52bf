/**
 * The number sent for a typed phone number: only digits and "+" are kept, and a French mobile
 * number written nationally (06 or 07, ten digits) gets the +33 prefix in place of its leading 0.
 */
export function normalizePhoneNumber(typed: string): string {
  const filtered = typed.replace(/[^0-9+]/g, '')
  if (filtered.startsWith('+')) return filtered
  if ((filtered.startsWith('06') || filtered.startsWith('07')) && filtered.length === 10) {
    return `+33${filtered.slice(1)}`
  }
  return filtered
}
