// The calling rule shared by the screens: clear the report line, call, report the outcome by key.
import { invoke } from '../bridge'
import type { CommandArgs } from '../bridge'
import { useReport } from './useReport'

export interface CommandReply {
  success: boolean
  errorKey?: string | null
}

export interface ReportedCallOptions {
  /** Key reported when the call is rejected or fails without a key of its own. */
  fallbackKey: string
  /** Short English context for the console line of a rejection, such as "Encryption failed:". */
  consoleContext: string
  /** Full message key reported as information on success, when the success is worth a word. */
  successKey?: string
}

/**
 * Runs a user action that can fail. Resolves with the reply, or null when the call was rejected;
 * rejection texts go to the console only, never to the user.
 */
export async function reportedCall<T extends CommandReply>(
  name: string,
  args: CommandArgs,
  options: ReportedCallOptions,
): Promise<T | null> {
  const report = useReport()
  report.reset()
  try {
    const reply = await invoke<T>(name, args)
    if (!reply || reply.success !== true) {
      report.setError(reply?.errorKey || options.fallbackKey)
    } else if (options.successKey) {
      report.setInfo(options.successKey)
    }
    return reply
  } catch (rejection) {
    console.error(options.consoleContext, rejection)
    report.setError(options.fallbackKey)
    return null
  }
}

/** A call that only fills a screen: a rejection is logged and nothing is reported. */
export async function quietCall<T>(name: string, args: CommandArgs, consoleContext: string): Promise<T | null> {
  try {
    return await invoke<T>(name, args)
  } catch (rejection) {
    console.error(consoleContext, rejection)
    return null
  }
}
