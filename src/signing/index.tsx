// The signing area: plugs the certify flow into the controller and renders
// the Certified PDF dialog in its slot.

import type { ReactNode } from "react";
import * as client from "../bridge/client";
import { dialogs, opener } from "../bridge/shell";
import type { AppController } from "../controller/controller";
import type { DialogRequest, Pending } from "../controller/dialogRequest";
import { checkNotProtected } from "../protection/model";
import { CertifyDialog } from "./CertifyDialog";
import { CERTIFIED_FILTER, CertifyFlow, ID_FILTER, type CertifyState } from "./flow";
import type { CertifyOptions } from "./model";

export const CERTIFY_SLOT = "certify";

type SlotRenderer = (request: Pending<object>, slot: DialogRequest<object, unknown>) => ReactNode;

export function attachSigning(controller: AppController): { certify(): void; dialogs: Record<string, SlotRenderer> } {
  const slice = controller.slice<CertifyState>("signing", { identity: null, identityError: null });
  const slot = controller.dialogSlot<{ pageCount: number }, CertifyOptions>(CERTIFY_SLOT);
  const pipeline = controller.pipeline;
  const flow = new CertifyFlow(
    {
      activeTab: () => controller.activeTab(),
      refuseIfBusy: (docId) => pipeline.refuseIfCompressing(docId) || pipeline.refuseIfTextEditBusy(docId),
      checkNotProtected: (tab) => checkNotProtected(tab),
      settlePending: (docId) => controller.settlePending(docId),
      signIdentityInfo: client.signIdentityInfo,
      importP12Identity: client.importP12Identity,
      certifyDocument: client.certifyDocument,
      requestOptions: (pageCount) => slot.request({ pageCount }),
      pickSavePath: (defaultPath) => dialogs.save({ defaultPath, filters: [CERTIFIED_FILTER] }),
      pickIdFile: async () => {
        const picked = await dialogs.open({ multiple: false, filters: [ID_FILTER] });
        return Array.isArray(picked) ? (picked[0] ?? null) : picked;
      },
      currentBytes: (docId) => pipeline.currentBytes(docId),
      confirmSignedWrite: (docId, write) => controller.confirmSignedWrite(docId, write),
      readDocumentBytes: client.readDocumentBytes,
      promptPassword: (request) => controller.passwordPrompt.request(request),
      showError: (message) => controller.setError(message),
      showDone: (message, revealPath) =>
        controller.notices.setToast("export-done", {
          tone: "success",
          message,
          actions: [{ label: "Show in Folder", onClick: () => void opener.revealItemInDir(revealPath) }],
          onDismiss: () => controller.notices.setToast("export-done", null),
        }),
    },
    { get: () => slice.state, set: (patch) => slice.set(patch) },
  );
  const render: SlotRenderer = (request, s) => {
    const r = request as Pending<{ pageCount: number }>;
    const answer = s as DialogRequest<{ pageCount: number }, CertifyOptions>;
    return (
      <CertifyDialog
        key={r.id}
        identity={flow.state.identity}
        identityError={flow.state.identityError}
        pageCount={r.pageCount}
        onChooseP12={() => void flow.chooseP12()}
        onConfirm={(options) => answer.resolve(options)}
        onCancel={() => {
          flow.cancel();
          answer.cancel();
        }}
      />
    );
  };
  return { certify: () => void flow.certify(), dialogs: { [CERTIFY_SLOT]: render } };
}
