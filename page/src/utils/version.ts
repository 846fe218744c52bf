function versionParts(text: string): bigint[] {
  // A part that is not all digits (such as "0-beta") counts as 0.
  return text.split('.').map((part) => (/^[0-9]+$/.test(part) ? BigInt(part) : 0n))
}

/** True when latest names a newer version than current; parts compare as numbers. */
export function isNewerVersion(current: string, latest: string): boolean {
  const a = versionParts(current)
  const b = versionParts(latest)
  const length = Math.max(a.length, b.length)
  for (let i = 0; i < length; i++) {
    const have = a[i] ?? 0n
    const offered = b[i] ?? 0n
    if (offered > have) return true
    if (offered < have) return false
  }
  return false
}
