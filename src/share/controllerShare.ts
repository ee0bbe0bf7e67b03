// The share flow's host on the application controller and the bridge.

import * as client from "../bridge/client";
import { dialogs } from "../bridge/shell";
import type { AppController } from "../controller/controller";
import { shareButtonRect, type ShareHost } from "./shareFlow";

export function controllerShareHost(c: AppController): ShareHost {
  return {
    activeTab: () => {
      const t = c.activeTab();
      return t ? { docId: t.docId, name: t.name, path: t.path, bookmark: t.bookmark ?? null, dirty: t.dirty } : null;
    },
    buttonRect: () => shareButtonRect(),
    ask: async (message, options) => {
      try {
        return await dialogs.message(message, options);
      } catch (e) {
        c.log("message box failed", e);
        return null;
      }
    },
    saveTab: (docId, path, bookmark) => c.saveDocumentTab(docId, path, bookmark),
    settlePending: (docId) => c.settlePending(docId),
    showShareSheet: client.showShareSheet,
    showError: (m) => c.setError(m),
  };
}
