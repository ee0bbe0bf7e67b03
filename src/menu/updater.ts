// The platform's updater and process services over the bridge.

import { updater } from "../bridge/shell";

// An update the release feed offers; `rid` names it in the back end.
export interface UpdateHandle {
  rid: number;
  version: string;
  currentVersion: string;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdaterService {
  // The feed's offer, or null when the running version is current.
  check(): Promise<UpdateHandle | null>;
  // Downloads the package, checks its signature and installs it.
  downloadAndInstall(update: UpdateHandle, onEvent: (e: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

export const bridgeUpdater: UpdaterService = {
  check: async () => (await updater.check()) ?? null,
  downloadAndInstall: async (update, onEvent) => {
    const unlisten = await updater.onDownloadProgress((payload) => {
      const p = payload as { rid?: number } & DownloadEvent;
      if (p && p.rid === update.rid) onEvent(p);
    });
    try {
      await updater.downloadAndInstall(update.rid);
    } finally {
      unlisten();
    }
  },
  restart: updater.restart,
};
