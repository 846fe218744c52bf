import { nextTick, onBeforeUnmount, watch } from 'vue'
import type { Ref } from 'vue'
import { moveFocus } from './keyFocus'

// Keyboard rules of the page's dialogs: focus moves into a dialog when it appears, Tab and Shift+Tab stay
// inside it, Escape closes it, and focus goes back to the control that opened it once it is gone.
// Dialogs may stack (the certificate password over the certificate list): only the top one answers, and
// everything else on the page is inert while it is shown, so no key or pointer reaches what lies behind.

interface OpenDialog {
  element: HTMLElement
  close: () => void
}

const openDialogs: OpenDialog[] = []

const TABBABLE = 'button, input, select, textarea, a[href], [tabindex]'

function tabbables(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (element) =>
      element.tabIndex >= 0 && !(element as HTMLButtonElement).disabled && element.getClientRects().length > 0,
  )
}

/** Whether the key is Tab. The desktop window's web view sends Shift+Tab without a key name
 * ("Unidentified"), with only the physical key to tell it. */
function isTab(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || event.code === 'Tab'
}

// The elements this module made inert, to give back exactly those.
let madeInert: HTMLElement[] = []

/** Makes everything but `dialog` and the elements holding it inert (nothing once no dialog is left). */
function keepOnly(dialog: HTMLElement | null): void {
  for (const element of madeInert) element.inert = false
  madeInert = []
  for (let inner = dialog; inner && inner !== document.body; inner = inner.parentElement) {
    for (const sibling of Array.from(inner.parentElement?.children ?? [])) {
      if (sibling === inner || !(sibling instanceof HTMLElement) || sibling.inert) continue
      sibling.inert = true
      madeInert.push(sibling)
    }
  }
}

function onKeydown(event: KeyboardEvent): void {
  const top = openDialogs[openDialogs.length - 1]
  if (!top || event.isComposing) return
  if (event.key === 'Escape') {
    event.preventDefault()
    event.stopPropagation()
    top.close()
    return
  }
  if (!isTab(event)) return
  // The page moves the focus itself, both ways: the web view's own move may not know the key.
  event.preventDefault()
  const inside = tabbables(top.element)
  if (inside.length === 0) return
  const current = document.activeElement
  const at = current instanceof HTMLElement ? inside.indexOf(current) : -1
  const step = event.shiftKey ? -1 : 1
  const next = at < 0 ? (event.shiftKey ? inside.length - 1 : 0) : (at + step + inside.length) % inside.length
  moveFocus(inside[next])
}

function push(dialog: OpenDialog): void {
  if (openDialogs.length === 0) document.addEventListener('keydown', onKeydown)
  openDialogs.push(dialog)
  keepOnly(dialog.element)
}

function remove(dialog: OpenDialog): void {
  const at = openDialogs.indexOf(dialog)
  if (at >= 0) openDialogs.splice(at, 1)
  if (openDialogs.length === 0) document.removeEventListener('keydown', onKeydown)
  keepOnly(openDialogs[openDialogs.length - 1]?.element ?? null)
}

export interface ModalDialogOptions {
  /** The element to focus first; the dialog's first focusable control otherwise. */
  initialFocus?: () => HTMLElement | null | undefined
  /** Where focus goes on closing when the opening control is no longer shown. */
  returnFocus?: () => HTMLElement | null | undefined
}

/** Applies the rules to the dialog element `element` while it is shown; `close` is what Escape does. */
export function useModalDialog(
  element: Ref<HTMLElement | null>,
  close: () => void,
  options: ModalDialogOptions = {},
): void {
  let shown: OpenDialog | null = null
  let opener: HTMLElement | null = null

  function open(dialog: HTMLElement): void {
    opener = document.activeElement instanceof HTMLElement ? document.activeElement : null
    shown = { element: dialog, close }
    push(shown)
    const target = options.initialFocus?.() ?? tabbables(dialog)[0] ?? dialog
    moveFocus(target)
  }

  function hide(): void {
    if (!shown) return
    const dialog = shown.element
    remove(shown)
    shown = null
    const back = opener
    opener = null
    // The view settles first: the opening control may be replaced by what the dialog chose.
    void nextTick(() => {
      const current = document.activeElement
      const focusLost = !current || current === document.body || dialog.contains(current) || !current.isConnected
      if (!focusLost) return
      const target = back?.isConnected ? back : options.returnFocus?.()
      if (target) moveFocus(target)
    })
  }

  watch(
    element,
    (dialog) => {
      if (shown && shown.element !== dialog) hide()
      if (dialog && !shown) open(dialog)
    },
    { flush: 'post' },
  )
  onBeforeUnmount(hide)
}
