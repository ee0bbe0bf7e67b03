// Text recognition: render a page at 300 dpi, recognise it, write the lines as
// an invisible layer and record an ocr-page op; for one page or for every
// page in order, with progress and cancel.

import * as client from "../bridge/client";
import { describeError, isDocClosedError } from "../bridge/errors";
import type { DocInfo, OcrLine, PageSize, TextLayout } from "../bridge/types";
import { applyAndRecordOcrPage, renderAndReload, type EditSession } from "../document/editSession";
import type { EditOp, OpOfKind } from "../document/ops";
import { pageAfterOps } from "../document/pageRemap";
import { COMPRESS_IN_PROGRESS, TEXT_EDIT_IN_PROGRESS, type EditPipeline } from "../document/pipeline";
import type { NoticeTone } from "../controller/notices";
import type { ToastContent } from "../controller/toasts";
import { MAX_RASTER_PIXELS } from "../viewer/geometry";

export const OCR_DPI = 300;

export const OCR_TEXT = {
  noText: "No text was recognized on this page.",
  hasText: "This page already has selectable text.",
  stale: "This page's recognized text was changed by later edits, so it can't be replaced safely. Undo those edits first.",
  pageFailed: "Couldn't recognize text on this page. Please try again.",
  allFailed: "Couldn't recognize text in this PDF. Please try again.",
};

export type OcrPageResult = "applied" | "no-text" | "skipped-has-text" | "skipped-stale";

export type OcrPlan = { kind: "recognize"; replaceObjectIndices: number[] } | { kind: "skipped-has-text" } | { kind: "skipped-stale" };

// The render width for recognition: 300 dpi of the page width, bounded so the
// image stays within the viewer's pixel limit.
export function ocrRasterWidth(size: PageSize): number {
  const w = Math.round((size.width_pts * OCR_DPI) / 72);
  if (size.width_pts <= 0 || size.height_pts <= 0) return Math.max(1, w);
  const bound = Math.floor(Math.sqrt((MAX_RASTER_PIXELS * size.width_pts) / size.height_pts));
  return Math.max(1, Math.min(w, bound));
}

// Every page object's text: the texts of the runs naming it, in layout order.
function objectTexts(layout: TextLayout): Map<number, string> {
  const texts = new Map<number, string>();
  for (const p of layout.paragraphs)
    for (const l of p.lines)
      for (const r of l.runs) for (const i of r.object_indices) texts.set(i, (texts.get(i) ?? "") + r.text);
  return texts;
}

// The latest applied ocr-page op whose page, followed through the later page
// ops, is `page` now.
function latestOcrOp(applied: readonly EditOp[], page: number): OpOfKind<"ocr-page"> | null {
  for (let i = applied.length - 1; i >= 0; i--) {
    const op = applied[i];
    if (op.kind === "ocr-page" && pageAfterOps(op.page, applied.slice(i + 1)) === page) return op;
  }
  return null;
}

export function planOcrPage(applied: readonly EditOp[], page: number, layout: TextLayout): OcrPlan {
  const earlier = latestOcrOp(applied, page);
  if (!earlier) {
    return layout.paragraphs.length === 0 ? { kind: "recognize", replaceObjectIndices: [] } : { kind: "skipped-has-text" };
  }
  const created = earlier.createdObjectIndices ?? [];
  if (created.length === 0) return { kind: "skipped-stale" };
  const texts = objectTexts(layout);
  // The layout may read a layer line whose words lie far apart as several
  // lines, so white space does not count.
  const bare = (s: string) => s.replace(/\s+/g, "");
  const intact = created.every((obj, p) => {
    const text = texts.get(obj);
    return text !== undefined && bare(text) === bare(earlier.lines[p]?.text ?? "");
  });
  return intact ? { kind: "recognize", replaceObjectIndices: [...created] } : { kind: "skipped-stale" };
}

// The objects a layer write added: the page's last `count` object indices.
export function createdObjectIndicesFrom(layout: TextLayout, count: number): number[] {
  const all = new Set<number>();
  for (const p of layout.paragraphs) for (const l of p.lines) for (const r of l.runs) for (const i of r.object_indices) all.add(i);
  const sorted = [...all].sort((a, b) => a - b);
  return count > 0 ? sorted.slice(-count) : [];
}

function pages(n: number): string {
  return n === 1 ? "1 page" : `${n} pages`;
}

export interface OcrTally {
  applied: number;
  hasText: number;
  stale: number;
  noText: number;
  cancelled: boolean;
}

// The closing message of a run over all pages.
export function ocrSummary(t: OcrTally): { message: string; tone: NoticeTone } {
  if (t.applied > 0 && !t.cancelled) return { message: `Recognized text on ${pages(t.applied)}.`, tone: "success" };
  if (t.applied > 0) return { message: `Text recognition cancelled — ${pages(t.applied)} finished.`, tone: "info" };
  if (t.cancelled) return { message: "Text recognition cancelled.", tone: "info" };
  if (t.noText > 0) return { message: "No text was recognized.", tone: "info" };
  if (t.stale > 0) return { message: OCR_TEXT.stale, tone: "info" };
  return { message: "Every page already has selectable text.", tone: "info" };
}

export interface OcrHost {
  tab(docId: number): { docInfo: DocInfo } | null;
  activeTab(): { docId: number; visiblePage: number; docInfo: DocInfo } | null;
  showError(message: string): void;
  showSuccess(message: string): void;
  showNotice(notice: { message: string; tone: NoticeTone }): void;
  setToast(key: string, toast: ToastContent | null): void;
  log(message: string, detail?: unknown): void;
  // The page being recognised changed (its busy veil).
  recognizing(page: { docId: number; page: number } | null): void;
}

export type OcrBackend = Pick<typeof client, "renderPageLowBytes" | "ocrRecognize" | "applyOcrLines" | "reloadDocument"> & {
  textLayout(docId: number, page: number, epoch: number): Promise<TextLayout>;
};

export const OCR_TOAST = "ocr";

export class OcrFlows {
  private cancelRequested = false;
  private progress: { docId: number; current: number; total: number } | null = null;

  constructor(
    private readonly pipeline: EditPipeline,
    private readonly host: OcrHost,
    private readonly backend: OcrBackend,
  ) {}

  // Recognises one page of a document whose session is `session`.
  async recognizeTextOnPage(docId: number, session: EditSession, page: number): Promise<OcrPageResult> {
    this.host.recognizing({ docId, page });
    try {
      const tab = this.host.tab(docId);
      if (!tab) throw new Error(`unknown doc_id ${docId}`);
      const layout = await this.backend.textLayout(docId, page, this.pipeline.editEpoch);
      const plan = planOcrPage(session.appliedOps(), page, layout);
      if (plan.kind !== "recognize") return plan.kind;
      const size = tab.docInfo.page_sizes[page];
      const png = await this.backend.renderPageLowBytes(docId, page, ocrRasterWidth(size));
      const lines: OcrLine[] = (await this.backend.ocrRecognize(png)).filter((l) => l.text.trim() !== "");
      if (lines.length === 0) return "no-text";
      const op: OpOfKind<"ocr-page"> = {
        kind: "ocr-page",
        executor: "engine-text",
        page,
        lines,
        replaceObjectIndices: plan.replaceObjectIndices,
        createdObjectIndices: [],
      };
      const result = await applyAndRecordOcrPage(session, docId, op, { applyOcrLines: this.backend.applyOcrLines });
      this.pipeline.engineEditRecorded(docId, result.doc_info, op);
      try {
        const after = await this.backend.textLayout(docId, page, this.pipeline.editEpoch);
        op.createdObjectIndices = createdObjectIndicesFrom(after, result.applied_count);
      } catch (e) {
        this.host.log("OCR: post-apply index snapshot failed", e);
      }
      return "applied";
    } finally {
      this.host.recognizing(null);
    }
  }

  // Whether the document can start a recognition now; shows why not.
  private refused(docId: number): boolean {
    if (this.pipeline.compressingDocs.has(docId)) {
      this.host.showError(COMPRESS_IN_PROGRESS);
      return true;
    }
    if (this.pipeline.textEditBusyDocs.has(docId)) {
      this.host.showError(TEXT_EDIT_IN_PROGRESS);
      return true;
    }
    return false;
  }

  // Runs `task` with the document marked busy and in its serial queue; an
  // error is shown (or logged when the document closed) and the engine is
  // rebuilt from the session.
  private async guarded(flow: string, docId: number, fallback: string, task: (s: EditSession) => Promise<void>): Promise<void> {
    this.pipeline.setTextEditBusy(docId, true);
    let session: EditSession | null = null;
    try {
      await this.pipeline.runExclusive(docId, async () => {
        try {
          session = await this.pipeline.ensureSession(docId);
          await task(session);
        } catch (e) {
          if (isDocClosedError(e)) {
            this.host.log(`${flow}: doc closed mid-flight`);
            return;
          }
          this.host.showError(describeError(e, fallback));
          if (!session) return;
          try {
            this.pipeline.engineResynced(docId, await renderAndReload(session, docId, this.backend));
          } catch (again) {
            this.host.log(`${flow}: resync after rejection failed`, again);
          }
        }
      });
    } finally {
      this.pipeline.setTextEditBusy(docId, false);
    }
  }

  async runOcrOnPage(page: number): Promise<void> {
    const tab = this.host.activeTab();
    if (!tab || this.refused(tab.docId)) return;
    await this.guarded("runOcrOnPage", tab.docId, OCR_TEXT.pageFailed, async (session) => {
      const result = await this.recognizeTextOnPage(tab.docId, session, page);
      if (result === "no-text") this.host.showNotice({ message: OCR_TEXT.noText, tone: "info" });
      else if (result === "skipped-has-text") this.host.showNotice({ message: OCR_TEXT.hasText, tone: "info" });
      else if (result === "skipped-stale") this.host.showNotice({ message: OCR_TEXT.stale, tone: "warning" });
    });
  }

  recognizeVisiblePage(): Promise<void> {
    const tab = this.host.activeTab();
    return tab ? this.runOcrOnPage(tab.visiblePage) : Promise.resolve();
  }

  async handleOcrAllPages(): Promise<void> {
    const tab = this.host.activeTab();
    if (!tab || this.refused(tab.docId)) return;
    const docId = tab.docId;
    this.cancelRequested = false;
    const total = tab.docInfo.page_count;
    this.showProgress(docId, 0, total);
    const tally: OcrTally = { applied: 0, hasText: 0, stale: 0, noText: 0, cancelled: false };
    try {
      await this.guarded("handleOcrAllPages", docId, OCR_TEXT.allFailed, async (session) => {
        for (let page = 0; page < total; page++) {
          if (this.cancelRequested) {
            tally.cancelled = true;
            break;
          }
          this.showProgress(docId, page + 1, total);
          const result = await this.recognizeTextOnPage(docId, session, page);
          if (result === "applied") tally.applied++;
          else if (result === "skipped-has-text") tally.hasText++;
          else if (result === "skipped-stale") tally.stale++;
          else tally.noText++;
        }
        const summary = ocrSummary(tally);
        if (summary.tone === "success") this.host.showSuccess(summary.message);
        else this.host.showNotice(summary);
      });
    } finally {
      this.progress = null;
      this.host.setToast(OCR_TOAST, null);
    }
  }

  cancelRecognition(): void {
    if (!this.progress) return;
    this.cancelRequested = true;
    this.showProgress(this.progress.docId, this.progress.current, this.progress.total);
  }

  private showProgress(docId: number, current: number, total: number): void {
    this.progress = { docId, current, total };
    this.host.setToast(OCR_TOAST, {
      tone: "info",
      message: `Recognizing text — page ${Math.max(current, 1)} of ${total}`,
      progress: total > 0 ? current / total : "indeterminate",
      progressLabel: "Text recognition progress",
      actions: [
        this.cancelRequested
          ? { label: "Cancelling…", onClick: () => undefined, disabled: true }
          : { label: "Cancel", onClick: () => this.cancelRecognition() },
      ],
    });
  }
}
