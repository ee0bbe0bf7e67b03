// The shared engine access of every edit session, bound to the bridge client.

import * as client from "../bridge/client";
import type { EngineTextDeps } from "./editSession";

export const sharedEngineTextDeps: EngineTextDeps = {
  openDocumentBytes: (bytes) => client.openDocumentBytes(bytes, null),
  applyTextEdit: client.applyTextEdit,
  closeDocument: client.closeDocument,
  applyOcrLines: client.applyOcrLines,
  setMetadata: client.setMetadata,
};
