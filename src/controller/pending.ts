// What the user has typed and pressed but not recorded yet: the text edit
// on its way and the in-place editor's text, the placement being made, and
// the form values typed. Every flow that writes, sends or leaves a document
// makes them edits first, here, so that what it takes is what the window
// shows. A part that cannot be recorded (a character the font cannot write,
// a value the field cannot take) says why and keeps what was typed; the flow
// then stops.

import type { ViewerHooks } from "./hooks";

// "write": the document's state is written or sent (save, export, print,
// certify, share, cloud, e-signature, close); everything becomes edits, and
// a text edit or recognition still running refuses.
// "leave": another document is shown; what only the view holds (the editor,
// the placement) becomes edits; typed form values stay the document's own.
export type PendingScope = "write" | "leave";

export interface PendingParts {
  viewer(): Partial<ViewerHooks> | undefined;
  refuseIfTextEditBusy(docId: number): boolean;
  applyPendingFormFills(docId: number): Promise<boolean>;
}

// True when nothing the user typed for the document is left unrecorded.
export async function settlePendingInput(docId: number, parts: PendingParts, scope: PendingScope = "write"): Promise<boolean> {
  const viewer = parts.viewer();
  if ((await viewer?.settleTextEditor?.(docId)) === false) return false;
  if ((await viewer?.settlePendingPlacement?.(docId)) === false) return false;
  if (scope === "leave") return true;
  if (parts.refuseIfTextEditBusy(docId)) return false;
  return parts.applyPendingFormFills(docId);
}

// Drops what was typed for the document and not recorded (a revert the user
// confirmed, a reload from another copy): after the edit on its way lands.
export async function discardPendingInput(docId: number, parts: Pick<PendingParts, "viewer">): Promise<void> {
  const viewer = parts.viewer();
  await viewer?.discardTextEditor?.(docId);
  viewer?.dropPendingPlacement?.(docId);
}
