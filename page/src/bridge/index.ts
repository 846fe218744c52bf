// Every call from the page to the program goes through here.
import type { Bridge } from './types'
import { createWebkitBridge } from './webkit'

export { shellStartInfo } from './webkit'

export type * from './types'

export const bridge: Bridge = createWebkitBridge()

export const invoke: Bridge['invoke'] = (name, args) => bridge.invoke(name, args)
export const listen: Bridge['listen'] = (event, handler) => bridge.listen(event, handler)
// The dialog is modal to the window: one at a time. A click that arrives while one is open (the second
// half of a double click) is answered as a cancelled dialog, so it changes nothing.
let dialogOpen = false
export const openFileDialog: Bridge['openFileDialog'] = async (options) => {
  if (dialogOpen) return null
  dialogOpen = true
  try {
    return await bridge.openFileDialog(options)
  } finally {
    dialogOpen = false
  }
}
export const revealItem: Bridge['revealItem'] = (path) => bridge.revealItem(path)
export const openUrl: Bridge['openUrl'] = (url) => bridge.openUrl(url)
export const getAppVersion: Bridge['getAppVersion'] = () => bridge.getAppVersion()
