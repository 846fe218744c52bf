import { watch } from 'vue'
import type { Ref } from 'vue'
import { moveFocus } from './keyFocus'

/** A control that one template ref names in turn by several elements (a v-if and its v-else): when the
 * focused one is replaced by another, focus goes to the new one instead of falling to the page. */
export function useFocusFollows(control: Ref<HTMLElement | null>): void {
  watch(
    control,
    (now, before) => {
      const current = document.activeElement
      if (now && before && before !== now && (!current || current === document.body)) moveFocus(now)
    },
    { flush: 'post' },
  )
}
