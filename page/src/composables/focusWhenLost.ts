import { nextTick } from 'vue'
import { moveFocus } from './keyFocus'

/** Whether the keyboard focus has fallen to the page: nothing holds it, or what held it is gone or disabled. */
export function focusIsLost(): boolean {
  const current = document.activeElement
  if (!current || current === document.body || !current.isConnected) return true
  return (current as HTMLButtonElement).disabled === true
}

/** Once the view has settled, gives the focus to `target` if the action that changed the view took it away
 * (its control replaced or disabled), so a keyboard user goes on from the result and not from the first tab.
 * A target that is not a control (a heading) takes the focus without joining the Tab order. */
export async function focusWhenLost(target: () => HTMLElement | null | undefined): Promise<void> {
  await nextTick()
  if (!focusIsLost()) return
  const element = target()
  if (!element) return
  if (element.tabIndex < 0 && !element.hasAttribute('tabindex')) element.setAttribute('tabindex', '-1')
  moveFocus(element)
}
