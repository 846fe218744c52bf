// Every call from the page to the program goes through here.
import type { Bridge } from './types'
import { createWebkitBridge } from './webkit'

export { shellStartInfo } from './webkit'

export type * from './types'

export const bridge: Bridge = createWebkitBridge()

export const invoke: Bridge['invoke'] = (name, args) => bridge.invoke(name, args)
export const listen: Bridge['listen'] = (event, handler) => bridge.listen(event, handler)
export const openFileDialog: Bridge['openFileDialog'] = (options) => bridge.openFileDialog(options)
export const revealItem: Bridge['revealItem'] = (path) => bridge.revealItem(path)
export const openUrl: Bridge['openUrl'] = (url) => bridge.openUrl(url)
export const getAppVersion: Bridge['getAppVersion'] = () => bridge.getAppVersion()
