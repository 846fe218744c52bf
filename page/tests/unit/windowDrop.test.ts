import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import { describe, expect, it, vi } from 'vitest'
import { useWindowDrop } from '../../src/composables/useWindowDrop'
import type { ListenFn } from '../../src/composables/useWindowDrop'
import { flush } from './helpers'

type Handler = (payload: unknown) => void

/** A shell whose subscriptions are confirmed only when the test says so. */
function slowShell() {
  const order: string[] = []
  const confirmations: (() => void)[] = []
  const handlers = new Map<string, Handler>()
  const removed: string[] = []
  const listen = ((event: string, handler: Handler) => {
    order.push(event)
    return new Promise((resolve) => {
      confirmations.push(() => {
        handlers.set(event, handler)
        resolve(() => {
          removed.push(event)
          handlers.delete(event)
        })
      })
    })
  }) as unknown as ListenFn
  const confirmNext = async () => {
    confirmations.shift()!()
    await flush()
  }
  return { listen, order, handlers, removed, confirmNext, pending: () => confirmations.length }
}

function host(listen: ListenFn, onDrop: (path: string) => void) {
  let state: ReturnType<typeof useWindowDrop> | null = null
  const Host = defineComponent({
    setup() {
      state = useWindowDrop(onDrop, { listen })
      return () => h('div', { class: { dragging: state!.dragging.value } })
    },
  })
  return { wrapper: mount(Host), state: () => state! }
}

describe('window drag and drop', () => {
  it('subscribes drop, drag-over, drag-leave one after the other, each once confirmed', async () => {
    const shell = slowShell()
    const onDrop = vi.fn()
    const { wrapper } = host(shell.listen, onDrop)
    await flush()
    expect(shell.order).toEqual(['drag-drop'])
    await shell.confirmNext()
    expect(shell.order).toEqual(['drag-drop', 'drag-over'])
    await shell.confirmNext()
    await shell.confirmNext()
    expect(shell.order).toEqual(['drag-drop', 'drag-over', 'drag-leave'])

    shell.handlers.get('drag-over')!({ position: { x: 1, y: 2 } })
    await nextTick()
    expect(wrapper.classes()).toContain('dragging')
    shell.handlers.get('drag-leave')!(null)
    await nextTick()
    expect(wrapper.classes()).not.toContain('dragging')

    shell.handlers.get('drag-over')!(null)
    shell.handlers.get('drag-drop')!({ paths: ['/a/first.cry', '/a/second.cry'] })
    await nextTick()
    expect(onDrop.mock.calls).toEqual([['/a/first.cry']])
    expect(wrapper.classes()).not.toContain('dragging')

    // An empty or missing list is no drop.
    shell.handlers.get('drag-drop')!({ paths: [] })
    shell.handlers.get('drag-drop')!({})
    expect(onDrop).toHaveBeenCalledTimes(1)

    wrapper.unmount()
    expect(shell.removed.sort()).toEqual(['drag-drop', 'drag-leave', 'drag-over'])
  })

  it('a subscription confirmed after the component left is dropped at once and nothing more is asked', async () => {
    const shell = slowShell()
    const onDrop = vi.fn()
    const { wrapper } = host(shell.listen, onDrop)
    await flush()
    await shell.confirmNext() // drop confirmed while shown
    wrapper.unmount()
    expect(shell.removed).toEqual(['drag-drop'])
    await shell.confirmNext() // drag-over confirmed too late
    expect(shell.removed).toEqual(['drag-drop', 'drag-over'])
    expect(shell.handlers.size).toBe(0)
    expect(shell.order).toEqual(['drag-drop', 'drag-over'])
    expect(shell.pending()).toBe(0)
  })

  it('with the real bridge, window events reach the component only while it is shown', async () => {
    const onDrop = vi.fn()
    const Host = defineComponent({
      setup() {
        useWindowDrop(onDrop)
        return () => h('div')
      },
    })
    const wrapper = mount(Host)
    await flush()
    const drop = (path: string) =>
      window.dispatchEvent(new CustomEvent('brenik:drag-drop', { detail: { paths: [path] } }))
    drop('/x/one.cry')
    wrapper.unmount()
    drop('/x/two.cry')
    expect(onDrop.mock.calls).toEqual([['/x/one.cry']])
  })
})
