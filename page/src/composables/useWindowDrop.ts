// Window drag and drop for a screen that accepts files: the shell's drop, drag-over and drag-leave events
// are whole-window, so a drop anywhere on the window counts.
import { getCurrentInstance, onMounted, onUnmounted, readonly, ref } from 'vue'
import { listen as bridgeListen } from '../bridge'
import type { ShellEventName, ShellEvents, Unlisten } from '../bridge'

/** A subscription the shell may confirm later; the bridge's own `listen` confirms at once. */
export type ListenFn = <E extends ShellEventName>(
  event: E,
  handler: (payload: ShellEvents[E]) => void,
) => Unlisten | Promise<Unlisten>

export interface WindowDropOptions {
  /** Subscribe when the component is mounted (default). Otherwise call `start` when ready. */
  immediate?: boolean
  listen?: ListenFn
}

/**
 * Subscribes to drop, drag-over and drag-leave, in that order, each after the previous one is confirmed.
 * `onDrop` receives the first dropped path. Unmounting drops every subscription made so far, and one
 * confirmed only after the component has left is dropped as soon as it arrives.
 */
export function useWindowDrop(onDrop: (path: string) => void, options: WindowDropOptions = {}) {
  const listen: ListenFn = options.listen ?? bridgeListen
  const dragging = ref(false)
  const unlisteners: Unlisten[] = []
  let active = true
  let started = false

  async function subscribe<E extends ShellEventName>(event: E, handler: (payload: ShellEvents[E]) => void) {
    const unlisten = await listen(event, handler)
    if (active) {
      unlisteners.push(unlisten)
      return true
    }
    unlisten()
    return false
  }

  async function start(): Promise<void> {
    if (!active || started) return
    started = true
    try {
      const steps = [
        () =>
          subscribe('drag-drop', (payload) => {
            dragging.value = false
            const paths = payload?.paths
            if (Array.isArray(paths) && paths.length > 0 && typeof paths[0] === 'string') onDrop(paths[0])
          }),
        () => subscribe('drag-over', () => (dragging.value = true)),
        () => subscribe('drag-leave', () => (dragging.value = false)),
      ]
      for (const step of steps) if (!(await step())) return
    } catch (error) {
      console.error('Failed to listen for dropped files:', error)
    }
  }

  function stop(): void {
    active = false
    dragging.value = false
    for (const unlisten of unlisteners.splice(0)) unlisten()
  }

  if (getCurrentInstance()) {
    onUnmounted(stop)
    if (options.immediate !== false) onMounted(() => void start())
  }

  return { dragging: readonly(dragging), start, stop }
}
