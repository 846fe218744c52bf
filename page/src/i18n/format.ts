// Message texts know two constructs: a named placeholder `{name}` and a quoted
// literal `{'text'}` (used for characters the texts reserve, such as the at sign).
// Everything else is returned as written.

export type MessageParams = Readonly<Record<string, unknown>>

const CONSTRUCT = /\{\s*(?:'([^']*)'|([A-Za-z_][A-Za-z0-9_]*))\s*\}/g

export function formatMessage(text: string, params?: MessageParams): string {
  // One pass: substituted values are never scanned again, so a user name that
  // happens to contain braces is shown exactly as typed.
  return text.replace(CONSTRUCT, (whole, literal: string | undefined, name: string | undefined) => {
    if (literal !== undefined) return literal
    const value = params && name !== undefined && Object.prototype.hasOwnProperty.call(params, name)
      ? params[name]
      : undefined
    return value === undefined || value === null ? whole : String(value)
  })
}
