// The web view draws its focus ring (`:focus-visible`) on a focus the page moves itself only while its own
// last focus move came from the keyboard: after a pointer click, the page's moves on Tab, Escape or Enter
// would leave no ring. The page therefore remembers whether the last input was a key or the pointer, and
// marks a control it focuses after a key; the shared styles draw the ring on the mark.

/** The attribute that marks a control the page focused after a key, while it holds the focus. */
export const KEY_FOCUS = 'data-key-focus'

let lastInputWasKey = false

if (typeof document !== 'undefined') {
  // Capturing, so the mark is known before any of the page's own key handlers moves the focus.
  document.addEventListener('keydown', () => (lastInputWasKey = true), true)
  document.addEventListener('pointerdown', () => (lastInputWasKey = false), true)
}

/** Gives the focus to `element`, with a ring when a key led to the move. */
export function moveFocus(element: HTMLElement): void {
  element.focus()
  if (!lastInputWasKey || document.activeElement !== element || element.hasAttribute(KEY_FOCUS)) return
  element.setAttribute(KEY_FOCUS, '')
  element.addEventListener('blur', () => element.removeAttribute(KEY_FOCUS), { once: true })
}
