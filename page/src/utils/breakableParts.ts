/** Characters after which a long token (an e-mail address, a path) may go on to the next line. */
const SEPARATORS = '@._-/+'

/** `text` cut after each run of separators: the places where a line may break inside it, and nowhere else. */
export function breakableParts(text: string): string[] {
  const parts: string[] = []
  let start = 0
  for (let i = 0; i < text.length; i++) {
    const endsRun = SEPARATORS.includes(text[i]) && !SEPARATORS.includes(text[i + 1] ?? '')
    if (endsRun && i + 1 < text.length) {
      parts.push(text.slice(start, i + 1))
      start = i + 1
    }
  }
  if (start < text.length) parts.push(text.slice(start))
  return parts
}
