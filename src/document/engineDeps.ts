// The shared engine access of every edit session, bound to the bridge client.

import * as client from "../bridge/client";
import { UserFacingError } from "../bridge/errors";
import type { EngineTextDeps } from "./editSession";

export const METADATA_NOT_AVAILABLE = "Changing document properties isn't available in this version yet.";

export const sharedEngineTextDeps: EngineTextDeps = {
  openDocumentBytes: (bytes) => client.openDocumentBytes(bytes, null),
  applyTextEdit: client.applyTextEdit,
  closeDocument: client.closeDocument,
  applyOcrLines: client.applyOcrLines,
  // The back end has no metadata command yet; becomes client.setMetadata with it.
  setMetadata: async () => {
    throw new UserFacingError(METADATA_NOT_AVAILABLE);
  },
};
