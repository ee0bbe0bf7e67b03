// The application's page commands: each turns into edit ops recorded as one
// undo group, or into files, the clipboard or the print window.

import * as client from "../bridge/client";
import { describeError, isDocClosedError } from "../bridge/errors";
import { CERTIFIED_CHANGE_TITLE, isCertified, thumbnailsBreakCertificationMessage } from "../signing/keepSigned";
import type { DocInfo } from "../bridge/types";
import { extractPagesToPdf, pageIndicesOf, type EditPipeline } from "../document";
import type { EditOp } from "../document/ops";
import type { PageMove } from "./reorder";
import { canDeletePages } from "./selection";
import { baseName, blankPagePdf, fileKind, imageToPdf, isPdfName } from "./sources";

export const PAGE_COMMAND_FAILURES = {
  insertFile: "Couldn't insert these pages. Check the source PDF and try again.",
  insertBlank: "Couldn't insert a blank page. Please try again.",
  insertClipboard: "Couldn't insert from the clipboard. Copy text or an image and try again.",
  scan: "Couldn't scan the document. Check your scanner connection and try again.",
  copy: "Couldn't copy these pages. Please try again.",
  paste: "Couldn't paste these pages. Copy the pages again and retry.",
  thumbnails: "Couldn't update the page previews. Please try again.",
} as const;

export const NOTHING_ON_CLIPBOARD = "There's nothing on the clipboard to make a PDF from.";
export const COPY_IMAGE_WIDTH_PX = 1275;

export interface PageTab {
  docId: number;
  name: string;
  path: string | null;
  bookmark?: string | null;
  docInfo: DocInfo;
}

export interface Question {
  title: string;
  message: string;
  kind: "warning";
  buttons: ["Yes", "No"];
}

export type ScanOutcome = { ok: true; paths: string[] } | { ok: false; message?: string };

export interface PageCommandHost {
  tab(docId: number): PageTab | null;
  showError(message: string): void;
  showNotice(message: string, tone: "info" | "warning"): void;
  showSuccess(message: string): void;
  // A message box; true for Yes.
  ask(question: Question): Promise<boolean>;
  // The system open dialog for one PDF; null when cancelled.
  pickPdf(): Promise<string | null>;
  // Opens a file as a document in a new tab.
  openPath(path: string): void;
  writeClipboardImage: typeof client.writeClipboardImage;
  log(message: string, detail?: unknown): void;
  // The scanner session and the conversion of its files into one PDF.
  scan?(): Promise<ScanOutcome>;
  filesToPdf?(paths: string[]): Promise<Uint8Array>;
}

export type PageCommandBackend = Pick<
  typeof client,
  | "readDocumentBytes"
  | "decryptDocumentBytes"
  | "createPdfFromClipboard"
  | "renderPageLowBytes"
  | "imageToPdf"
  | "embedPageThumbnails"
  | "reloadDocument"
>;

export const bridgePageBackend: PageCommandBackend = {
  readDocumentBytes: client.readDocumentBytes,
  decryptDocumentBytes: client.decryptDocumentBytes,
  createPdfFromClipboard: client.createPdfFromClipboard,
  renderPageLowBytes: client.renderPageLowBytes,
  imageToPdf: client.imageToPdf,
  embedPageThumbnails: client.embedPageThumbnails,
  reloadDocument: client.reloadDocument,
};

export interface PageClipboard {
  bytes: Uint8Array;
  pageCount: number;
}

type Pipeline = Pick<
  EditPipeline,
  | "applyOrganizeOps"
  | "sessionBytesForPageOps"
  | "refuseIfTextEditBusy"
  | "refuseIfCompressing"
  | "runExclusive"
  | "replaceSession"
  | "organizeBusyDocs"
  | "whileOrganizeBusy"
>;

export function deleteQuestion(n: number): Question {
  return {
    title: "Delete pages",
    message: `Delete ${n} pages? This cannot be undone once saved.`,
    kind: "warning",
    buttons: ["Yes", "No"],
  };
}

export function descendingDeletes(pages: readonly number[]): EditOp[] {
  return [...new Set(pages)].sort((a, b) => b - a).map((index) => ({ kind: "deletePage", index }));
}

function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

export function couldNotConvertNotice(names: readonly string[]): string {
  const which = names.length === 1 ? "this file" : "these files";
  return `Couldn't create a PDF for ${which}: ${names.map((n) => `"${n}"`).join(", ")}.`;
}

// The position after the last of the pages, or the end when there are none.
export function positionAfter(pages: readonly number[], pageCount: number): number {
  return pages.length === 0 ? pageCount : Math.max(...pages) + 1;
}

export class PageCommands {
  // One for the whole application: pages copied in one tab paste into another.
  clipboard: PageClipboard | null = null;

  constructor(
    private readonly pipeline: Pipeline,
    private readonly host: PageCommandHost,
    private readonly backend: PageCommandBackend = bridgePageBackend,
  ) {}

  private pageCount(docId: number): number {
    return this.host.tab(docId)?.docInfo.page_count ?? 0;
  }

  private fail(flow: string, error: unknown, fallback: string): void {
    if (isDocClosedError(error)) this.host.log(`${flow}: doc closed mid-flight`);
    else this.host.showError(describeError(error, fallback));
  }

  rotate(docId: number, pages: readonly number[], quarterTurns = 1): Promise<boolean> {
    const ops: EditOp[] = pages.map((index) => ({ kind: "rotatePage", index, quarterTurns }));
    return this.pipeline.applyOrganizeOps(docId, ops);
  }

  // Asks first for more than one page unless told not to; never deletes
  // every page of a document.
  async delete(docId: number, pages: readonly number[], opts: { ask?: boolean } = {}): Promise<boolean> {
    const distinct = [...new Set(pages)];
    if (distinct.length === 0 || !canDeletePages(distinct, this.pageCount(docId))) return false;
    if ((opts.ask ?? true) && distinct.length > 1 && !(await this.host.ask(deleteQuestion(distinct.length)))) return false;
    return this.pipeline.applyOrganizeOps(docId, descendingDeletes(distinct));
  }

  move(docId: number, moves: readonly PageMove[]): Promise<boolean> {
    return this.pipeline.applyOrganizeOps(
      docId,
      moves.map((m) => ({ kind: "movePage", from: m.from, to: m.to })),
    );
  }

  private async insertBytes(docId: number, at: number, srcBytes: Uint8Array, failureMessage: string): Promise<boolean> {
    const indices = await pageIndicesOf(srcBytes);
    return this.pipeline.applyOrganizeOps(docId, [{ kind: "insertPages", at, srcBytes, indices }], { failureMessage });
  }

  private async readPdf(path: string): Promise<Uint8Array> {
    return this.backend.decryptDocumentBytes(await this.backend.readDocumentBytes(path), "");
  }

  async insertFromFile(docId: number, at: number): Promise<boolean> {
    try {
      const path = await this.host.pickPdf();
      if (!path) return false;
      return await this.insertBytes(docId, at, await this.readPdf(path), PAGE_COMMAND_FAILURES.insertFile);
    } catch (e) {
      this.fail("insertFromFile", e, PAGE_COMMAND_FAILURES.insertFile);
      return false;
    }
  }

  async insertBlankPage(docId: number, at: number): Promise<boolean> {
    try {
      return await this.insertBytes(docId, at, await blankPagePdf(), PAGE_COMMAND_FAILURES.insertBlank);
    } catch (e) {
      this.fail("insertBlankPage", e, PAGE_COMMAND_FAILURES.insertBlank);
      return false;
    }
  }

  async insertFromClipboard(docId: number, at: number): Promise<boolean> {
    try {
      const bytes = await this.backend.createPdfFromClipboard();
      if (bytes === null) {
        this.host.showNotice(NOTHING_ON_CLIPBOARD, "info");
        return false;
      }
      return await this.insertBytes(docId, at, bytes, PAGE_COMMAND_FAILURES.insertClipboard);
    } catch (e) {
      this.fail("insertFromClipboard", e, PAGE_COMMAND_FAILURES.insertClipboard);
      return false;
    }
  }

  async insertFromScanner(docId: number, at: number): Promise<boolean> {
    const { scan, filesToPdf } = this.host;
    if (!scan || !filesToPdf) {
      // no scanner service in this build: the scan fails as a failed session would
      this.host.showError(PAGE_COMMAND_FAILURES.scan);
      return false;
    }
    const outcome = await scan();
    if (!outcome.ok) {
      this.host.showError(describeError(outcome.message ?? "", PAGE_COMMAND_FAILURES.scan));
      return false;
    }
    if (outcome.paths.length === 0) return false;
    try {
      return await this.insertBytes(docId, at, await filesToPdf(outcome.paths), PAGE_COMMAND_FAILURES.scan);
    } catch (e) {
      this.fail("insertFromScanner", e, PAGE_COMMAND_FAILURES.scan);
      return false;
    }
  }

  // The pages into the page clipboard, the lowest as an image on the system
  // clipboard (best effort).
  async copy(docId: number, pages: readonly number[]): Promise<boolean> {
    if (pages.length === 0 || !this.host.tab(docId) || this.pipeline.refuseIfTextEditBusy(docId)) return false;
    try {
      const bytes = await extractPagesToPdf(await this.pipeline.sessionBytesForPageOps(docId), pages);
      this.clipboard = { bytes, pageCount: new Set(pages).size };
    } catch (e) {
      this.fail("copyPages", e, PAGE_COMMAND_FAILURES.copy);
      return false;
    }
    try {
      const png = await this.backend.renderPageLowBytes(docId, Math.min(...pages), COPY_IMAGE_WIDTH_PX);
      await this.host.writeClipboardImage(png);
    } catch (e) {
      this.host.log("pages panel: OS clipboard image write failed (best-effort, copy still succeeded)", e);
    }
    return true;
  }

  async cut(docId: number, pages: readonly number[]): Promise<boolean> {
    if (!(await this.copy(docId, pages))) return false;
    if (!canDeletePages(pages, this.pageCount(docId))) return true;
    return this.pipeline.applyOrganizeOps(docId, descendingDeletes(pages));
  }

  async paste(docId: number, selected: readonly number[]): Promise<boolean> {
    const clip = this.clipboard;
    if (!clip) return false;
    const at = positionAfter(selected, this.pageCount(docId));
    try {
      return await this.insertBytes(docId, at, clip.bytes, PAGE_COMMAND_FAILURES.paste);
    } catch (e) {
      this.fail("pastePages", e, PAGE_COMMAND_FAILURES.paste);
      return false;
    }
  }

  // Rewrites the document with (or without) embedded page thumbnails; the
  // undo history starts again on the result.
  async embedOrRemoveThumbnails(docId: number, remove: boolean): Promise<boolean> {
    if (this.pipeline.organizeBusyDocs.has(docId)) return false;
    if (this.pipeline.refuseIfCompressing(docId) || this.pipeline.refuseIfTextEditBusy(docId)) return false;
    if (!this.host.tab(docId)) return false;
    try {
      return await this.pipeline.whileOrganizeBusy(docId, () => this.pipeline.runExclusive(docId, async () => {
        const bytes = await this.pipeline.sessionBytesForPageOps(docId);
        if (isCertified(bytes) && !(await this.confirmCertifiedChange(docId))) return false;
        const rewritten = await this.backend.embedPageThumbnails(bytes, remove);
        const info = await this.backend.reloadDocument(docId, rewritten);
        this.pipeline.replaceSession(docId, rewritten, info, true);
        const pages = plural(info.page_count, "page");
        this.host.showSuccess(remove ? `Removed embedded thumbnails from ${pages}.` : `Embedded thumbnails for ${pages}.`);
        return true;
      }));
    } catch (e) {
      if (isDocClosedError(e)) this.host.log("handleEmbedOrRemoveThumbnails: doc closed mid-flight");
      else this.host.showError(describeError(e, PAGE_COMMAND_FAILURES.thumbnails));
      return false;
    }
  }

  // The question before a change a certified document's certification does
  // not allow; true to go ahead.
  private confirmCertifiedChange(docId: number): Promise<boolean> {
    const name = this.host.tab(docId)?.name ?? "This document";
    return this.host.ask({ title: CERTIFIED_CHANGE_TITLE, message: thumbnailsBreakCertificationMessage(name), kind: "warning", buttons: ["Yes", "No"] });
  }

  // Dropped PDFs and images inserted at a position, in order; the others are
  // named in one warning.
  async insertDroppedFiles(docId: number, paths: readonly string[], at: number): Promise<boolean> {
    const ops: EditOp[] = [];
    const failed: string[] = [];
    let position = at;
    for (const path of paths) {
      const kind = fileKind(path);
      if (kind !== "pdf" && kind !== "image") {
        failed.push(baseName(path));
        continue;
      }
      try {
        const raw = await this.backend.readDocumentBytes(path);
        const srcBytes =
          kind === "pdf" ? await this.backend.decryptDocumentBytes(raw, "") : await imageToPdf(path, raw, this.backend.imageToPdf);
        const indices = await pageIndicesOf(srcBytes);
        ops.push({ kind: "insertPages", at: position, srcBytes, indices });
        position += indices.length;
      } catch (e) {
        this.host.log("pages panel file drop: conversion failed", { path, error: e });
        failed.push(baseName(path));
      }
    }
    const ok = ops.length === 0 || (await this.pipeline.applyOrganizeOps(docId, ops));
    if (failed.length > 0) this.host.showNotice(couldNotConvertNotice(failed), "warning");
    return ok && ops.length > 0;
  }

  // Files dropped on the window: over the pages panel of a document they are
  // inserted, elsewhere the PDFs among them open as documents.
  async handleWindowDrop(paths: readonly string[], target: { docId: number; at: number } | null): Promise<void> {
    if (target) {
      await this.insertDroppedFiles(target.docId, paths, target.at);
      return;
    }
    for (const path of paths) if (isPdfName(path)) this.host.openPath(path);
  }
}
