// Plugs the Document Properties flow into the controller and renders its
// dialog in the shell's dialog slot.

import type { ReactNode } from "react";
import type { DialogRequest, Pending } from "../controller/dialogRequest";
import * as client from "../bridge/client";
import { opener } from "../bridge/shell";
import type { EncryptionParams, SecurityInfo } from "../bridge/types";
import type { AppController } from "../controller/controller";
import { DocumentPropertiesDialog, type SecuritySummary } from "./DocumentPropertiesDialog";
import { PropertiesFlow, type PropertiesDialogState } from "./flow";
import type { DocumentPropertiesRecord } from "./format";
import { ReaderRightsConfirm, type ReaderRightsKind } from "./ReaderRightsConfirm";
import { enableReaderRights, type ReaderRightsDeps } from "./readerRights";

export const PROPERTIES_SLOT = "documentProperties";
export const READER_RIGHTS_SLOT = "readerRights";

// What the protection model provides to the dialog.
export interface PropertiesProtection {
  securitySummary(security: SecurityInfo, pending: EncryptionParams | null): SecuritySummary;
  unreadableSecurity: SecurityInfo;
  // The protect command for the active tab, when it exists.
  changeSecurity?(): void;
  // The reader-rights permissions and the tab's security refresh; without
  // them the reader-rights commands are not offered.
  readerRights?: Pick<ReaderRightsDeps, "readerRightsParams" | "refreshSecurityInfo">;
}

export interface PropertiesPart {
  flow: PropertiesFlow;
  render(): ReactNode;
  readerExtended?(kind: ReaderRightsKind): Promise<void>;
  renderReaderRights(request: Pending<object>, slot: DialogRequest<object, unknown>): ReactNode;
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
        pipeline.applyOrganizeOps(docId, [{ kind: "set-metadata", executor: "engine-meta", patch }], {
          failureMessage: "Couldn't change the document's properties. Please try again.",
        }),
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
  const confirmSlot = controller.dialogSlot<{ kind: ReaderRightsKind }, boolean>(READER_RIGHTS_SLOT);
  const rights = protection.readerRights;
  const readerExtended = rights
    ? (kind: ReaderRightsKind) =>
        enableReaderRights(
          {
            activeTab: () => controller.activeTab(),
            tab: (docId) => controller.tab(docId),
            refuseIfBusy: (docId) => pipeline.refuseIfCompressing(docId) || pipeline.refuseIfTextEditBusy(docId),
            confirm: async (k) => (await confirmSlot.request({ kind: k })) === true,
            readDocumentBytes: client.readDocumentBytes,
            refreshSecurityInfo: rights.refreshSecurityInfo,
            readerRightsParams: rights.readerRightsParams,
            setPending: (docId, params) => controller.updateTab(docId, { encryption: params, dirty: true }),
            showError: (message) => controller.setError(message),
            showSuccess: (message) => controller.setSuccessToast(message),
            log: (message, detail) => controller.log(message, detail),
          },
          kind,
        )
    : undefined;
  const renderReaderRights = (request: Pending<object>, slot: DialogRequest<object, unknown>) => (
    <ReaderRightsConfirm
      kind={(request as Pending<{ kind: ReaderRightsKind }>).kind}
      onConfirm={() => slot.resolve(true)}
      onCancel={() => slot.cancel()}
    />
  );
  return { flow, render, readerExtended, renderReaderRights };
}
