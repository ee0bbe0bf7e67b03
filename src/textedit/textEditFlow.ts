// Committing an in-place text edit: the engine edits its live document, the
// session records the op; a refusal is worded for people and the engine is
// rebuilt from the session.

import * as client from "../bridge/client";
import { describeError, isDocClosedError, isSharedTextRefusal } from "../bridge/errors";
import { applyAndRecordTextEdit, renderAndReload, type EditSession } from "../document/editSession";
import type { OpOfKind } from "../document/ops";
import type { EditPipeline } from "../document/pipeline";
import type { OcrHost } from "./ocrFlow";
import { extentsInForce, overflowExtents } from "./overflow";
import type { OverflowExtent } from "./targets";

export const TEXT_EDIT_TEXT = {
  shared: "This text is drawn as one piece with text outside the selection, so it can't be edited in place — white it out instead.",
  failed: "Couldn't apply this text edit. Try again or choose another font.",
  overflowBelow: "The new text didn't quite fit — it extends over the area below, which stays locked until this edit is shortened",
  overflowSide: "A line didn't quite fit — it extends past the edge of the original area, and the area beside it stays locked until this edit is shortened",
};

export type TextEditOp = OpOfKind<"text-edit">;

export class TextEditFlows {
  // Each committed edit's overflow, held beside the edit object.
  private readonly extents = new WeakMap<object, OverflowExtent[]>();

  constructor(
    private readonly pipeline: EditPipeline,
    private readonly host: Pick<OcrHost, "activeTab" | "showError" | "showNotice" | "log">,
    private readonly backend: Pick<typeof client, "applyTextEdit" | "reloadDocument"> = client,
  ) {}

  // Answers whether the edit was taken; the rest runs in the background and
  // `settled` resolves when it has.
  handleTextEditCommit(op: TextEditOp): { accepted: boolean; settled: Promise<void> } {
    const tab = this.host.activeTab();
    if (!tab) return { accepted: false, settled: Promise.resolve() };
    const docId = tab.docId;
    if (this.pipeline.refuseIfCompressing(docId)) return { accepted: false, settled: Promise.resolve() };
    if (this.pipeline.textEditBusyDocs.has(docId)) return { accepted: false, settled: Promise.resolve() };
    this.pipeline.setTextEditBusy(docId, true);
    const settled = this.pipeline
      .runExclusive(docId, () => this.apply(docId, op))
      .finally(() => this.pipeline.setTextEditBusy(docId, false));
    return { accepted: true, settled };
  }

  // The overflow areas in force on a page of the document.
  extentsOn(docId: number, page: number): OverflowExtent[] {
    const session = this.pipeline.editSessions.get(docId);
    if (!session) return [];
    return extentsInForce(session.appliedOps(), this.extents).filter((e) => e.page === page);
  }

  private async apply(docId: number, op: TextEditOp): Promise<void> {
    let session: EditSession | null = null;
    try {
      session = await this.pipeline.ensureSession(docId);
      const result = await applyAndRecordTextEdit(session, docId, op, { applyTextEdit: this.backend.applyTextEdit });
      this.extents.set(op, overflowExtents(op, result));
      this.pipeline.engineEditRecorded(docId, result.doc_info, op);
      if (result.overflow) {
        const below = result.written_height_pts - op.region.rect.h_pts > 0.05;
        this.host.showNotice({ message: below ? TEXT_EDIT_TEXT.overflowBelow : TEXT_EDIT_TEXT.overflowSide, tone: "warning" });
      }
    } catch (e) {
      if (isDocClosedError(e)) {
        this.host.log("handleTextEditCommit: doc closed mid-flight");
        return;
      }
      this.host.showError(isSharedTextRefusal(e) ? TEXT_EDIT_TEXT.shared : describeError(e, TEXT_EDIT_TEXT.failed));
      if (!session) return;
      try {
        this.pipeline.engineResynced(docId, await renderAndReload(session, docId, this.backend));
      } catch (again) {
        this.host.log("handleTextEditCommit: resync after rejection failed", again);
      }
    }
  }
}
