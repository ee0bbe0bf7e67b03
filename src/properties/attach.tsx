// Plugs the Document Properties flow into the controller and renders its
// dialog in the shell's dialog slot.

import type { ReactNode } from "react";
import * as client from "../bridge/client";
import { opener } from "../bridge/shell";
import type { EncryptionParams, SecurityInfo } from "../bridge/types";
import type { AppController } from "../controller/controller";
import { DocumentPropertiesDialog, type SecuritySummary } from "./DocumentPropertiesDialog";
import { PropertiesFlow, type PropertiesDialogState } from "./flow";
import type { DocumentPropertiesRecord } from "./format";

export const PROPERTIES_SLOT = "documentProperties";

// What the protection model provides to the dialog.
export interface PropertiesProtection {
  securitySummary(security: SecurityInfo, pending: EncryptionParams | null): SecuritySummary;
  unreadableSecurity: SecurityInfo;
  // The protect command for the active tab, when it exists.
  changeSecurity?(): void;
}

export interface PropertiesPart {
  flow: PropertiesFlow;
  render(): ReactNode;
}

export function attachProperties(controller: AppController, protection: PropertiesProtection): PropertiesPart {
  const slice = controller.slice<{ dialog: PropertiesDialogState | null }>("properties", { dialog: null });
  const slot = controller.dialogSlot<object, never>(PROPERTIES_SLOT);
  const store = {
    get: () => slice.state.dialog,
    set: (dialog: PropertiesDialogState | null) => {
      slice.set({ dialog });
      if (dialog && !slot.current) void slot.request({});
      if (!dialog && slot.current) slot.cancel();
    },
  };
  const pipeline = controller.pipeline;
  const flow = new PropertiesFlow(
    {
      activeTab: () => controller.activeTab(),
      tab: (docId) => controller.tab(docId),
      refuseIfBusy: (docId) => pipeline.refuseIfCompressing(docId) || pipeline.refuseIfTextEditBusy(docId),
      currentBytes: (docId) => pipeline.currentBytes(docId),
      readDocumentBytes: client.readDocumentBytes,
      documentProperties: async (bytes) => (await client.documentProperties(bytes)) as unknown as DocumentPropertiesRecord,
      readSecurityInfo: client.readSecurityInfo,
      fileMetadata: client.fileMetadata,
      setTabSecurity: (docId, security) => controller.updateTab(docId, { security }),
      securitySummary: protection.securitySummary,
      unreadableSecurity: protection.unreadableSecurity,
      recordMetadata: (docId, patch) =>
        pipeline.applyOrganizeOps(docId, [{ kind: "set-metadata", executor: "engine-meta", patch }]),
      showError: (message) => controller.setError(message),
      revealFile: opener.revealItemInDir,
      log: (message, detail) => controller.log(message, detail),
      changeSecurity: protection.changeSecurity,
    },
    store,
  );
  controller.subscribe(() => flow.follow());
  const render = () => {
    const state = flow.state;
    if (!state) return null;
    return (
      <DocumentPropertiesDialog
        properties={state.properties}
        file={state.file}
        security={state.security}
        onSave={(patch) => void flow.save(patch)}
        onChangeSecurity={flow.canChangeSecurity ? () => flow.changeSecurity() : undefined}
        onRevealFile={() => flow.revealFile()}
        onClose={() => flow.close()}
      />
    );
  };
  return { flow, render };
}
