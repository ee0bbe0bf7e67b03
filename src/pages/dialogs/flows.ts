// The page commands that ask the user first: each reads what its dialog
// needs, asks through the controller's dialog slot, then records the result
// or writes files.

import * as client from "../../bridge/client";
import { describeError, isDocClosedError } from "../../bridge/errors";
import type { PageSize } from "../../bridge/types";
import { extractPagesToPdf, pageIndicesOf, readPageBoxes, type EditPipeline } from "../../document";
import type { EditOp, PageLabelRange } from "../../document/ops";
import type { PageBoxInfo } from "../../document/pdfHelpers";
import { labelsForPages, readPageLabels } from "../labels";
import type { PageCommands, PageTab } from "../pageCommands";
import { baseName, uniquePath } from "../sources";
import { extractedFileProposal, folderOf, separateFilesProposal, separatePageName, type ExtractChoice } from "./extract";
import { readPageProperties, type PageProperties } from "./properties";
import type { ReplaceRequest } from "./replace";

export const DIALOG_FAILURES = {
  extract: "Couldn't save the extracted pages. Choose another folder and try again.",
  replaceLoad: "Couldn't load the replacement PDF. Choose another copy and try again.",
  cropEncrypted: "Couldn't read this document's pages to crop them.",
  cropRead: "Couldn't read this page's size. Try opening the PDF again.",
  labels: "Couldn't read the page labels. Try opening the PDF again.",
  properties: "Couldn't read the page properties. Try opening the PDF again.",
} as const;

export const ALL_PAGES_EXTRACTED =
  "All pages were extracted; the original was left unchanged because a document can't have zero pages.";

export interface CropRequest {
  docId: number;
  pageCount: number;
  selection: number[];
  boxes: (PageBoxInfo | null)[];
  previewUrl: string | null;
}

export interface LabelsRequest {
  pageCount: number;
  selection: number[];
  ranges: PageLabelRange[];
}

export interface PropertiesRequest extends PageProperties {
  page: number;
  pageCount: number;
  size: PageSize;
}

// The controller's dialog slots; each resolves with null when cancelled.
export interface PageDialogSlots {
  extract(p: { pageCount: number }): Promise<ExtractChoice | null>;
  replace(p: ReplaceRequest): Promise<EditOp | null>;
  crop(p: CropRequest): Promise<EditOp | null>;
  labels(p: LabelsRequest): Promise<EditOp | null>;
  properties(p: PropertiesRequest): Promise<EditOp[] | null>;
}

export interface PageDialogHost {
  tab(docId: number): PageTab | null;
  showError(message: string): void;
  showNotice(message: string, tone: "info" | "warning"): void;
  pickPdf(): Promise<string | null>;
  // The system save dialog for a PDF, proposing a path; null when cancelled.
  pickSavePath(proposal: string): Promise<string | null>;
  openPath(path: string): void;
  log(message: string, detail?: unknown): void;
}

export type PageDialogBackend = Pick<
  typeof client,
  "readDocumentBytes" | "decryptDocumentBytes" | "saveDocument" | "pathExists" | "renderPage"
> & {
  revokeUrl(url: string): void;
};

type Pipeline = Pick<EditPipeline, "applyOrganizeOps" | "sessionBytesForPageOps" | "refuseIfTextEditBusy">;

export const CROP_PREVIEW_WIDTH_PX = 320;

export class PageDialogFlows {
  constructor(
    private readonly pipeline: Pipeline,
    private readonly commands: Pick<PageCommands, "delete">,
    private readonly slots: PageDialogSlots,
    private readonly host: PageDialogHost,
    private readonly backend: PageDialogBackend,
  ) {}

  private fail(flow: string, e: unknown, fallback: string, context: "open" | "save" = "open"): void {
    if (isDocClosedError(e)) this.host.log(`${flow}: doc closed mid-flight`);
    else this.host.showError(describeError(e, fallback, context));
  }

  async extract(docId: number, pages: readonly number[]): Promise<void> {
    if (pages.length === 0) return;
    const choice = await this.slots.extract({ pageCount: pages.length });
    if (!choice) return;
    const written = choice.separateFiles ? await this.extractSeparately(docId, pages) : await this.extractToOneFile(docId, pages);
    if (!written || !choice.deleteAfter) return;
    const count = this.host.tab(docId)?.docInfo.page_count ?? 0;
    if (new Set(pages).size >= count) {
      this.host.showNotice(ALL_PAGES_EXTRACTED, "info");
      return;
    }
    await this.commands.delete(docId, pages, { ask: false });
  }

  private async extractedBytes(docId: number): Promise<{ tab: PageTab; bytes: Uint8Array } | null> {
    const tab = this.host.tab(docId);
    if (!tab || this.pipeline.refuseIfTextEditBusy(docId)) return null;
    return { tab, bytes: await this.pipeline.sessionBytesForPageOps(docId) };
  }

  // Writes the pages as one new PDF and opens it; true when written.
  async extractToOneFile(docId: number, pages: readonly number[]): Promise<boolean> {
    try {
      const src = await this.extractedBytes(docId);
      if (!src) return false;
      const out = await extractPagesToPdf(src.bytes, pages);
      const path = await this.host.pickSavePath(extractedFileProposal(src.tab.name, src.tab.path));
      if (!path) return false;
      await this.backend.saveDocument(path, out);
      this.host.openPath(path);
      return true;
    } catch (e) {
      this.fail("extractToOneFile", e, DIALOG_FAILURES.extract, "save");
      return false;
    }
  }

  // One PDF per page beside the chosen first file; opens the last one.
  async extractSeparately(docId: number, pages: readonly number[]): Promise<boolean> {
    try {
      const src = await this.extractedBytes(docId);
      if (!src) return false;
      const sorted = [...new Set(pages)].sort((a, b) => a - b);
      const docName = src.tab.path ?? src.tab.name;
      const first = await this.host.pickSavePath(separateFilesProposal(src.tab.name, src.tab.path, sorted[0]));
      if (!first) return false;
      const folder = folderOf(first);
      const taken = new Set<string>();
      let last = first;
      for (const [k, page] of sorted.entries()) {
        const target = k === 0 ? first : await uniquePath(folder + separatePageName(docName, page), taken, (p) => this.backend.pathExists(p));
        taken.add(target);
        await this.backend.saveDocument(target, await extractPagesToPdf(src.bytes, [page]));
        last = target;
      }
      this.host.openPath(last);
      return true;
    } catch (e) {
      this.fail("extractSeparately", e, DIALOG_FAILURES.extract, "save");
      return false;
    }
  }

  async replace(docId: number, selection: readonly number[]): Promise<void> {
    const tab = this.host.tab(docId);
    if (!tab) return;
    let request: ReplaceRequest;
    try {
      const path = await this.host.pickPdf();
      if (!path) return;
      const bytes = await this.backend.decryptDocumentBytes(await this.backend.readDocumentBytes(path), "");
      const sourcePageCount = (await pageIndicesOf(bytes)).length;
      const some = selection.length > 0;
      request = {
        targetPageCount: tab.docInfo.page_count,
        defaultFirst: some ? Math.min(...selection) + 1 : 1,
        defaultLast: some ? Math.max(...selection) + 1 : 1,
        sourceName: baseName(path),
        sourcePageCount,
        sourceBytes: bytes,
      };
    } catch (e) {
      this.fail("replacePages", e, DIALOG_FAILURES.replaceLoad);
      return;
    }
    const op = await this.slots.replace(request);
    if (op) await this.pipeline.applyOrganizeOps(docId, [op]);
  }

  async crop(docId: number, selection: readonly number[]): Promise<void> {
    const tab = this.host.tab(docId);
    if (!tab || selection.length === 0) return;
    const sorted = [...new Set(selection)].sort((a, b) => a - b);
    const n = tab.docInfo.page_count;
    let boxes: PageBoxInfo[];
    try {
      const bytes = await this.pipeline.sessionBytesForPageOps(docId);
      boxes = await readPageBoxes(bytes, Array.from({ length: n }, (_, i) => i));
    } catch (e) {
      if (/is encrypted/i.test(String(e instanceof Error ? e.message : e))) this.host.showError(DIALOG_FAILURES.cropEncrypted);
      else this.fail("cropPages", e, DIALOG_FAILURES.cropRead);
      return;
    }
    let previewUrl: string | null = null;
    try {
      previewUrl = await this.backend.renderPage(docId, sorted[0], CROP_PREVIEW_WIDTH_PX);
    } catch (e) {
      this.host.log("crop preview render failed", e);
    }
    try {
      const op = await this.slots.crop({ docId, pageCount: n, selection: sorted, boxes, previewUrl });
      if (op) await this.pipeline.applyOrganizeOps(docId, [op]);
    } finally {
      if (previewUrl) this.backend.revokeUrl(previewUrl);
    }
  }

  async labels(docId: number, selection: readonly number[]): Promise<void> {
    const tab = this.host.tab(docId);
    if (!tab) return;
    let ranges: PageLabelRange[];
    try {
      ranges = await readPageLabels(await this.pipeline.sessionBytesForPageOps(docId));
    } catch (e) {
      this.fail("pageLabels", e, DIALOG_FAILURES.labels);
      return;
    }
    const op = await this.slots.labels({ pageCount: tab.docInfo.page_count, selection: [...selection], ranges });
    if (op) await this.pipeline.applyOrganizeOps(docId, [op]);
  }

  // The lowest selected page, or the visible one when nothing is selected.
  async properties(docId: number, selection: readonly number[], visiblePage: number): Promise<void> {
    const tab = this.host.tab(docId);
    if (!tab) return;
    const page = selection.length > 0 ? Math.min(...selection) : visiblePage;
    const n = tab.docInfo.page_count;
    if (page < 0 || page >= n) return;
    let props: PageProperties;
    try {
      props = await readPageProperties(await this.pipeline.sessionBytesForPageOps(docId), page);
    } catch (e) {
      this.fail("pageProperties", e, DIALOG_FAILURES.properties);
      return;
    }
    const ops = await this.slots.properties({ ...props, page, pageCount: n, size: tab.docInfo.page_sizes[page] });
    if (ops && ops.length > 0) await this.pipeline.applyOrganizeOps(docId, ops);
  }
}

// The pages panel's captions: the labels when the document has /PageLabels.
export async function panelCaptions(bytes: Uint8Array, pageCount: number): Promise<string[] | null> {
  const ranges = await readPageLabels(bytes);
  return ranges.length > 0 ? labelsForPages(ranges, pageCount) : null;
}

export const bridgeDialogBackend: PageDialogBackend = {
  readDocumentBytes: (p) => client.readDocumentBytes(p),
  decryptDocumentBytes: client.decryptDocumentBytes,
  saveDocument: (p, b) => client.saveDocument(p, b),
  pathExists: (p) => client.pathExists(p),
  renderPage: client.renderPage,
  revokeUrl: (u) => URL.revokeObjectURL(u),
};
