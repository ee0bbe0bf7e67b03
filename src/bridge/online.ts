// The back end's side of the online services: the access token in the
// keychain, the cloud-file cache paths, the wizard window and its hand-off
// event, the device name and the sign-in deep links.

import { invoke, listen, type Unlisten } from "./invoke";

// Links on the deep-link scheme that arrive while the program runs.
const DEEP_LINK_EVENT = "deep-link://new-url";
const WIZARD_EVENT = "wizard-assembled";

export const online = {
  getApiToken: (): Promise<string | null> => invoke<string | null>("get_api_token"),
  setApiToken: (token: string): Promise<void> => invoke("set_api_token", { token }),
  clearApiToken: (): Promise<void> => invoke("clear_api_token"),
  vaultCachePath: (accountId: string, fileId: string): Promise<string> =>
    invoke<string>("vault_cache_path", { accountId, fileId }),
  // The content (checked to open as a PDF first) or the marker of a cloud
  // file, written privately and atomically.
  storeVaultFile: (accountId: string, fileId: string, kind: "content" | "pending", bytes: Uint8Array, pageCount?: number): Promise<void> =>
    invoke("store_vault_file", pageCount === undefined ? { accountId, fileId, kind, bytes } : { accountId, fileId, kind, bytes, pageCount }),
  removeVaultCacheFile: (accountId: string, fileId: string, kind: "content" | "pending" = "content"): Promise<void> =>
    invoke("remove_vault_cache_file", { accountId, fileId, kind }),
  openWizardWindow: (url: string): Promise<void> => invoke("open_wizard_window", { url }),
  closeWizardWindow: (): Promise<void> => invoke("close_wizard_window"),
  getHostname: (): Promise<string> => invoke<string>("get_hostname"),
  onWizardAssembled: (handler: (payload: unknown) => void): Promise<Unlisten> => listen(WIZARD_EVENT, handler),
};

export const deepLinks = {
  // The links that started the program (null when none).
  getCurrent: (): Promise<string[] | null> => invoke<string[] | null>("plugin:deep-link|get_current"),
  onOpenUrl: (handler: (urls: string[]) => void): Promise<Unlisten> =>
    listen(DEEP_LINK_EVENT, (p) => handler(Array.isArray(p) ? p.filter((u): u is string => typeof u === "string") : [])),
};
