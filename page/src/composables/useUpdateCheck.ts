import { onMounted, ref } from 'vue'
import { getAppVersion } from '../bridge'
import { isNewerVersion } from '../utils/version'

export const VERSIONS_URL = `${import.meta.env.VITE_UPDATE_ORIGIN}/api/versions.php`

export interface OfferedUpdate {
  version: string
  url: string | null
}

export interface UpdateCheckDeps {
  currentVersion: () => Promise<string>
  fetchVersions: () => Promise<Response>
}

const defaultDeps: UpdateCheckDeps = {
  currentVersion: getAppVersion,
  fetchVersions: () => fetch(VERSIONS_URL, { method: 'GET' }),
}

/** Asks the maker's site for the published version; resolves with it only when it is newer. */
export async function findUpdate(deps: UpdateCheckDeps = defaultDeps): Promise<OfferedUpdate | null> {
  try {
    const current = await deps.currentVersion()
    const response = await deps.fetchVersions()
    if (!response.ok) {
      console.error('Failed to fetch versions:', response.status)
      return null
    }
    const body: unknown = await response.json()
    const vault = (body as { vault?: unknown } | null)?.vault
    if (typeof vault !== 'object' || vault === null) throw new Error('the versions document has no "vault" member')
    const { version, url } = vault as { version?: unknown; url?: unknown }
    if (typeof version !== 'string') throw new Error('vault.version is not a text')
    if (!isNewerVersion(current, version)) return null
    return { version, url: typeof url === 'string' ? url : null }
  } catch (error) {
    console.error('Update check failed:', error)
    return null
  }
}

/** Update state of one page load; the check runs once when the caller is mounted. */
export function useUpdateCheck(deps: UpdateCheckDeps = defaultDeps) {
  const updateAvailable = ref(false)
  const newVersion = ref<string | null>(null)
  const downloadUrl = ref<string | null>(null)
  const dismissed = ref(false)

  onMounted(async () => {
    const update = await findUpdate(deps)
    if (update) {
      updateAvailable.value = true
      newVersion.value = update.version
      downloadUrl.value = update.url
    }
  })

  function dismiss(): void {
    dismissed.value = true
  }

  return { updateAvailable, newVersion, downloadUrl, dismissed, dismiss }
}
