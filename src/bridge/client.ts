// The typed client of the back end's document and file commands. With
// shell.ts (the shell's and the plugins' commands), the only code that knows
// command names and argument keys. Byte buffers go out as
// Uint8Array and come back as Uint8Array, whatever form the reply took.
// Errors are not caught: a rejection carries the back end's text unchanged.

import { invoke, listen, type Unlisten } from "./invoke";
import { UserFacingError } from "./errors";
import type {
  AttachmentInfo,
  CaptureKind,
  DocInfo,
  DocumentProperties,
  EditRegion,
  EditStyle,
  EncryptionParams,
  ExportJob,
  ExportOptions,
  ExportProgress,
  ExportResult,
  FileMetadata,
  FormField,
  IdentityInfo,
  MetadataPatch,
  OcrApplyResult,
  OcrLine,
  OptimizeOptions,
  PageMatch,
  PageSetup,
  PortfolioItem,
  PortfolioProgress,
  Preflight,
  SearchOptions,
  SecurityInfo,
  ShareRect,
  SignOptions,
  TextEditResult,
  TextLayout,
} from "./types";

export const CANCELLED_MARKER = "cancelled";
export const NO_TEXT_MARKER = "no-text:";

export const defaultOptimizeOptions: Readonly<OptimizeOptions> = Object.freeze({
  thresholdDpi: 150,
  targetDpi: 150,
  jpegQuality: 75,
  discardMetadata: false,
  removeThumbnails: true,
  flattenForms: false,
  removeBookmarks: false,
  removeEmbeddedFiles: false,
});

export const defaultExportOptions: Readonly<ExportOptions> = Object.freeze({
  dpi: 150,
  jpegQuality: 85,
  grayscale: false,
  pages: null,
  includeImages: true,
  oneSheetPerPage: true,
  rasterizeUnembeddable: true,
  optimize: defaultOptimizeOptions,
});

export const defaultSearchOptions: Readonly<SearchOptions> = Object.freeze({ matchCase: false, wholeWord: false });

export const PORTFOLIO_ITEM_LIMIT_BYTES = 100 * 1024 * 1024;

export function optimizeOptionsToWire(o: OptimizeOptions): Record<string, unknown> {
  return {
    threshold_dpi: o.thresholdDpi,
    target_dpi: o.targetDpi,
    jpeg_quality: o.jpegQuality,
    discard_metadata: o.discardMetadata,
    remove_thumbnails: o.removeThumbnails,
    flatten_forms: o.flattenForms,
    remove_bookmarks: o.removeBookmarks,
    remove_embedded_files: o.removeEmbeddedFiles,
  };
}

export function exportOptionsToWire(o: ExportOptions): Record<string, unknown> {
  return {
    dpi: o.dpi,
    jpeg_quality: o.jpegQuality,
    grayscale: o.grayscale,
    pages: o.pages,
    include_images: o.includeImages,
    one_sheet_per_page: o.oneSheetPerPage,
    rasterize_unembeddable: o.rasterizeUnembeddable,
    optimize: optimizeOptionsToWire(o.optimize),
  };
}

// A byte reply as a Uint8Array: raw bodies and arrays of numbers alike.
export function toBytes(reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[]);
  throw new Error(`expected bytes in the reply, got ${reply === null ? "null" : typeof reply}`);
}

function pngUrl(reply: unknown): string {
  const bytes = toBytes(reply);
  return URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" }));
}

interface WireExportResult {
  path: string;
  extra_files: string[];
  bytes_written: number;
  before_bytes: number | null;
  notes?: string[];
}

export async function exportDocument(job: ExportJob): Promise<ExportResult> {
  const req = {
    doc_id: job.docId,
    session_bytes: job.sessionBytes ?? null,
    format: job.format,
    options: exportOptionsToWire(job.options ?? defaultExportOptions),
    out_path: job.outPath,
    encryption: job.encryption ?? null,
  };
  const r = await invoke<WireExportResult>("export_document", { req });
  const result: ExportResult = { path: r.path, extraFiles: r.extra_files, bytesWritten: r.bytes_written, beforeBytes: r.before_bytes };
  if (r.notes?.length) result.notes = r.notes;
  return result;
}

export async function cancelExport(): Promise<void> {
  await invoke("cancel_export");
}

export function onExportProgress(callback: (progress: ExportProgress) => void): Promise<Unlisten> {
  return listen("export-progress", (payload) => callback(payload as ExportProgress));
}

export async function preflight(sessionBytes: Uint8Array): Promise<Preflight> {
  const r = await invoke<Record<string, unknown>>("archival_preflight", { sessionBytes });
  return {
    nonEmbeddedFontPages: r.non_embedded_font_pages as number[],
    hasEncryption: r.has_encryption as boolean,
    hasJavascript: r.has_javascript as boolean,
    hasLaunchActions: r.has_launch_actions as boolean,
    deviceCmykPages: r.device_cmyk_pages as number[],
    refusals: (r.refusals as string[] | undefined) ?? [],
  };
}

export function openDocument(path: string, bookmark?: string | null, password?: string | null): Promise<DocInfo> {
  return invoke<DocInfo>("open_document", { path, bookmark: bookmark ?? null, password: password ?? null });
}

export function openDocumentBytes(bytes: Uint8Array, password?: string | null): Promise<DocInfo> {
  return invoke<DocInfo>("open_document_bytes", { bytes, password: password ?? null });
}

export async function decryptDocumentBytes(bytes: Uint8Array, password: string): Promise<Uint8Array> {
  return toBytes(await invoke("decrypt_document_bytes", { bytes, password }));
}

// The PDF written anew as the viewer reads it: every page it shows, objects
// that do not read as nothing.
export async function pdfAsShown(bytes: Uint8Array): Promise<Uint8Array> {
  return toBytes(await invoke("copy_pdf_as_shown", { bytes }));
}

export function readSecurityInfo(bytes: Uint8Array): Promise<SecurityInfo> {
  return invoke<SecurityInfo>("read_security_info", { bytes });
}

// Why the method cannot store one of the passwords (a sentence), or null:
// the rule encryptPdfBytes applies.
export function checkEncryptionPasswords(params: EncryptionParams): Promise<string | null> {
  return invoke<string | null>("check_encryption_passwords", { params });
}

export async function encryptPdfBytes(bytes: Uint8Array, params: EncryptionParams): Promise<Uint8Array> {
  return toBytes(await invoke("encrypt_pdf_bytes", { bytes, params }));
}

// Resolves to an object URL of the PNG; the caller owns it and must revoke it.
export async function renderPage(docId: number, pageIndex: number, widthPx: number): Promise<string> {
  return pngUrl(await invoke("render_page", { docId, pageIndex, widthPx }));
}

export async function renderPageLow(docId: number, pageIndex: number, widthPx: number): Promise<string> {
  return pngUrl(await invoke("render_page_low", { docId, pageIndex, widthPx }));
}

// One page of a batch render: an object URL of its PNG (the caller owns it)
// or the back end's error text for that page.
export type PageRender = { url: string } | { error: string };

export interface PageWidth {
  pageIndex: number;
  widthPx: number;
}

async function pageRenders(command: string, docId: number, pages: PageWidth[]): Promise<PageRender[]> {
  const reply = await invoke<unknown>(command, { docId, pages });
  if (!Array.isArray(reply) || reply.length !== pages.length) throw new Error(`${command} answered a malformed reply`);
  // Every entry is read before any URL is made, so a bad one leaks none.
  const read = reply.map((entry: { png?: unknown; error?: unknown }): { error: string } | { png: Uint8Array } =>
    typeof entry?.error === "string" ? { error: entry.error } : { png: toBytes(entry?.png) },
  );
  return read.map((r) => ("error" in r ? r : { url: pngUrl(r.png) }));
}

// Several pages at once, drawn in parallel, on the interactive queue
// (renderPagesLow: the low-priority one); the answer keeps the order of
// `pages`. Rejects only when the whole call fails (a closed document).
export function renderPages(docId: number, pages: PageWidth[]): Promise<PageRender[]> {
  return pageRenders("render_pages", docId, pages);
}

export function renderPagesLow(docId: number, pages: PageWidth[]): Promise<PageRender[]> {
  return pageRenders("render_pages_low", docId, pages);
}

export async function closeDocument(docId: number): Promise<void> {
  await invoke("close_document", { docId });
}

export function reloadDocument(docId: number, bytes: Uint8Array): Promise<DocInfo> {
  return invoke<DocInfo>("reload_document", { docId, bytes });
}

export async function saveDocument(path: string, bytes: Uint8Array, bookmark?: string | null): Promise<void> {
  await invoke("save_document", { path, bytes, bookmark: bookmark ?? null });
}

// Writes a file that must be new: refused with "file already exists" when
// anything is at the path, even one that appeared after a check.
export async function saveNewDocument(path: string, bytes: Uint8Array): Promise<void> {
  await invoke("save_document", { path, bytes, bookmark: null, createNew: true });
}

export async function readDocumentBytes(path: string, bookmark?: string | null): Promise<Uint8Array> {
  return toBytes(await invoke("read_document_bytes", { path, bookmark: bookmark ?? null }));
}

export async function saveRecentThumb(docId: number, path: string): Promise<void> {
  await invoke("save_recent_thumb", { docId, path });
}

// Path → data URL of the stored thumbnail.
export function getRecentThumbs(paths: string[]): Promise<Record<string, string>> {
  return invoke<Record<string, string>>("get_recent_thumbs", { paths });
}

export function fileSize(path: string, bookmark?: string | null): Promise<number> {
  return invoke<number>("file_size", { path, bookmark: bookmark ?? null });
}

export function pathExists(path: string, bookmark?: string | null): Promise<boolean> {
  return invoke<boolean>("path_exists", { path, bookmark: bookmark ?? null });
}

export async function showShareSheet(path: string, rect: ShareRect): Promise<void> {
  await invoke("show_share_sheet", { path, rect });
}

export async function openScannerPanel(): Promise<void> {
  await invoke("open_scanner_panel");
}

// The scanner window's events: "scanner-page" carries a page file's path,
// "scanner-failed" the reason.
export function onScannerEvent(
  event: "scanner-opened" | "scanner-page" | "scanner-closed" | "scanner-failed",
  callback: (payload: unknown) => void,
): Promise<Unlisten> {
  return listen(event, callback);
}

export function makeSecurityBookmark(path: string): Promise<string> {
  return invoke<string>("make_security_bookmark", { path });
}

// An empty query finds nothing without asking the back end.
export async function searchPage(
  docId: number,
  pageIndex: number,
  query: string,
  opts: SearchOptions = defaultSearchOptions,
): Promise<PageMatch[]> {
  if (query === "") return [];
  return invoke<PageMatch[]>("search_page", { docId, pageIndex, query, opts: { ...opts } });
}

export function getFormFields(docId: number): Promise<FormField[]> {
  return invoke<FormField[]>("get_form_fields", { docId });
}

export function suggestFormFields(docId: number, pageIndex: number): Promise<FormField[]> {
  return invoke<FormField[]>("suggest_form_fields", { docId, pageIndex });
}

export function getTextLayout(docId: number, pageIndex: number, epoch: number): Promise<TextLayout> {
  return invoke<TextLayout>("get_text_layout", { docId, pageIndex, epoch });
}

export async function applyTextEdit(
  docId: number,
  page: number,
  region: EditRegion,
  newText: string,
  style: EditStyle,
  lineHeight: number,
): Promise<TextEditResult> {
  const r = await invoke<TextEditResult>("apply_text_edit", { docId, page, region, newText, style, lineHeight });
  return { ...r, bytes: toBytes(r.bytes) };
}

export async function renderPageLowBytes(docId: number, pageIndex: number, widthPx: number): Promise<Uint8Array> {
  return toBytes(await invoke("render_page_low", { docId, pageIndex, widthPx }));
}

export function ocrRecognize(pngBytes: Uint8Array): Promise<OcrLine[]> {
  return invoke<OcrLine[]>("ocr_recognize", { pngBytes });
}

export async function applyOcrLines(
  docId: number,
  page: number,
  lines: OcrLine[],
  replaceObjectIndices: number[],
): Promise<OcrApplyResult> {
  const r = await invoke<OcrApplyResult>("apply_ocr_lines", { docId, page, lines, replaceObjectIndices });
  return { ...r, bytes: toBytes(r.bytes) };
}

export async function setMetadata(bytes: Uint8Array, patch: MetadataPatch): Promise<Uint8Array> {
  return toBytes(await invoke("set_document_metadata", { bytes, patch }));
}

export function documentProperties(bytes: Uint8Array): Promise<DocumentProperties> {
  return invoke<DocumentProperties>("document_properties", { bytes });
}

export function fileMetadata(path: string, bookmark?: string | null): Promise<FileMetadata> {
  return invoke<FileMetadata>("file_metadata", { path, bookmark: bookmark ?? null });
}

export async function optimizePdfBytes(
  bytes: Uint8Array,
  options: OptimizeOptions = defaultOptimizeOptions,
): Promise<Uint8Array> {
  return toBytes(await invoke("optimize_pdf_bytes", { bytes, options: optimizeOptionsToWire(options) }));
}

export async function embedPageThumbnails(bytes: Uint8Array, remove: boolean): Promise<Uint8Array> {
  return toBytes(await invoke("embed_page_thumbnails", { bytes, remove }));
}

export function signIdentityInfo(): Promise<IdentityInfo> {
  return invoke<IdentityInfo>("sign_identity_info");
}

export function importP12Identity(bytes: Uint8Array, password: string): Promise<IdentityInfo> {
  return invoke<IdentityInfo>("import_p12_identity", { bytes, password });
}

export function certifyDocument(bytes: Uint8Array, options: SignOptions, outPath: string): Promise<unknown> {
  return invoke("certify_document", { bytes, options, outPath, bookmark: null });
}

export async function createPdfFromWebPage(url: string, setup: PageSetup): Promise<Uint8Array> {
  return toBytes(await invoke("create_pdf_from_web_page", { url, setup }));
}

export async function textFileToPdf(path: string, kind: string, setup: PageSetup): Promise<Uint8Array> {
  return toBytes(await invoke("create_pdf_from_text_file", { path, kind, setup }));
}

export async function rtfFileToPdf(path: string, setup: PageSetup): Promise<Uint8Array> {
  return toBytes(await invoke("create_pdf_from_rtf_file", { path, setup }));
}

export async function imageToPng(bytes: Uint8Array): Promise<Uint8Array> {
  return toBytes(await invoke("image_to_png", { bytes }));
}

// An image file as a PDF of one page per picture, made in the back end.
export async function imageToPdf(bytes: Uint8Array): Promise<Uint8Array> {
  return toBytes(await invoke("image_to_pdf", { bytes }));
}

// Natural size of an image file, read by an off-screen image element.
export function imageDimensions(bytes: Uint8Array, format: string): Promise<{ width: number; height: number }> {
  const type = format === "jpg" ? "image/jpeg" : "image/png";
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      resolve({ width: img.naturalWidth, height: img.naturalHeight });
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error("Could not read this image file."));
    };
    img.src = url;
  });
}

function bytesOrNull(reply: unknown): Uint8Array | null {
  return reply === null || reply === undefined ? null : toBytes(reply);
}

export async function createPdfFromCapture(kind: CaptureKind): Promise<Uint8Array | null> {
  return bytesOrNull(await invoke("create_pdf_from_capture", { kind }));
}

export async function createPdfFromClipboard(): Promise<Uint8Array | null> {
  return bytesOrNull(await invoke("create_pdf_from_clipboard"));
}

// Refuses an item over 100 MiB before anything is sent.
export async function createPdfPortfolio(items: PortfolioItem[]): Promise<Uint8Array> {
  for (const item of items) {
    if (item.bytes.byteLength > PORTFOLIO_ITEM_LIMIT_BYTES) {
      const limitMb = PORTFOLIO_ITEM_LIMIT_BYTES / (1024 * 1024);
      throw new UserFacingError(`"${item.name}" is too large to add to a portfolio (limit ${limitMb} MB).`);
    }
  }
  const wire = items.map((i) => ({ name: i.name, bytes: i.bytes }));
  return toBytes(await invoke("create_pdf_portfolio", { items: wire }));
}

// The native menu found the clipboard's content changed as a menu opened.
export function onClipboardKind(callback: (kind: string) => void): Promise<Unlisten> {
  return listen("clipboard-kind", (payload) => callback(String(payload)));
}

export function onPortfolioProgress(callback: (progress: PortfolioProgress) => void): Promise<Unlisten> {
  return listen("portfolio-progress", (payload) => callback(payload as PortfolioProgress));
}

export function listAttachments(docId: number): Promise<AttachmentInfo[]> {
  return invoke<AttachmentInfo[]>("list_attachments", { docId });
}

export async function readAttachment(docId: number, index: number): Promise<Uint8Array> {
  return toBytes(await invoke("read_attachment", { docId, index }));
}

// ---- input the shell forwards to the page ----

// Points are CSS pixels from the top-left corner of the web view.
export interface ViewPoint {
  x: number;
  y: number;
}

export interface FileDrop extends ViewPoint {
  paths: string[];
}

export interface ZoomGesture extends ViewPoint {
  phase: "begin" | "update" | "end";
  scale: number;
}

export function onFileDragOver(callback: (point: ViewPoint) => void): Promise<Unlisten> {
  return listen("file-drag-over", (payload) => callback(payload as ViewPoint));
}

export function onFileDragLeave(callback: () => void): Promise<Unlisten> {
  return listen("file-drag-leave", () => callback());
}

export function onFileDrop(callback: (drop: FileDrop) => void): Promise<Unlisten> {
  return listen("file-drop", (payload) => callback(payload as FileDrop));
}

export function onZoomGesture(callback: (gesture: ZoomGesture) => void): Promise<Unlisten> {
  return listen("zoom-gesture", (payload) => callback(payload as ZoomGesture));
}

// Puts a PNG image on the system clipboard.
export async function writeClipboardImage(png: Uint8Array): Promise<void> {
  await invoke("plugin:clipboard|write_image", { image: png });
}

// The system clipboard's image; rejects when it holds none.
export function readClipboardImage(): Promise<unknown> {
  return invoke("plugin:clipboard|read_image");
}

export function readClipboardText(): Promise<string> {
  return invoke<string>("plugin:clipboard|read_text");
}
