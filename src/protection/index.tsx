// The protection area: plugs its flows into the controller and renders the
// Protect Using Password dialog in its slot.

import type { ReactNode } from "react";
import { checkEncryptionPasswords } from "../bridge/client";
import type { EncryptionParams } from "../bridge/types";
import type { AppController } from "../controller/controller";
import type { DialogRequest, Pending } from "../controller/dialogRequest";
import { onProtect, openWithPassword, PROTECT_SLOT, protectionHooks, type ProtectRequest } from "./flows";
import { ProtectDialog } from "./ProtectDialog";

type SlotRenderer = (request: Pending<object>, slot: DialogRequest<object, unknown>) => ReactNode;

export function attachProtection(controller: AppController): { protect(docId?: number): void; dialogs: Record<string, SlotRenderer> } {
  controller.plug({ openWithPassword, protection: protectionHooks });
  const render: SlotRenderer = (request, slot) => {
    const r = request as Pending<ProtectRequest>;
    const s = slot as DialogRequest<ProtectRequest, EncryptionParams>;
    return <ProtectDialog initial={r.initial} existing={r.existing} onConfirm={(p) => s.resolve(p)} onCancel={() => s.cancel()} checkPasswords={checkEncryptionPasswords} />;
  };
  return { protect: (docId) => void onProtect(controller, docId), dialogs: { [PROTECT_SLOT]: render } };
}
