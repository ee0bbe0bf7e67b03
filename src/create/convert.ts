// Turning user files into PDF bytes: one file by its kind, images as pages
// fitted to Letter, several files combined into one PDF, or each written as
// its own PDF beside its source.

import { PDFDocument } from "pdf-lib";
import { describeError, UserFacingError } from "../bridge/errors";
import type { PageSetup } from "../bridge/types";
import { combinePdfs, shortName, type CombineOptions, type CombineSource, type DecryptFn } from "../document/combine";
import { blankPagePdf, fitToLetter, kindOfExtension, ownBytes, splitExtension, uniquePath, type FileKind } from "../pages/sources";

export type { FileKind };
export { fitToLetter };

export const SUPPORTED_EXTENSIONS = [
  "png", "jpg", "jpeg", "tif", "tiff", "gif", "bmp", "heic",
  "pdf",
  "txt", "text",
  "md", "markdown",
  "html", "htm",
  "rtf",
] as const;

export const SUPPORTED_FILTER = { name: "Supported files", extensions: [...SUPPORTED_EXTENSIONS] };

export const DEFAULT_PAGE_SETUP: PageSetup = { paper: "letter", marginPts: 36 };

export const CONVERT_FALLBACK = "Couldn't convert this file. Check the source file and try again.";

export const baseName = shortName;

// By the text after the last "." of the name (".txt" is a text file; a name
// without a "." has no kind).
export function fileKindOf(path: string): FileKind {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "unsupported" : kindOfExtension(name.slice(dot + 1));
}

export const blankLetterPdf = blankPagePdf;

export function unsupportedError(name: string): UserFacingError {
  return new UserFacingError(`"${name}" isn't a file type we can turn into a PDF.`);
}

export interface PageImage {
  bytes: Uint8Array;
  format: "png" | "jpg";
  width: number;
  height: number;
}

// A page per image, each filled by its image.
export async function imagesToPdf(images: readonly PageImage[]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (const image of images) {
    const data = ownBytes(image.bytes);
    const embedded = image.format === "jpg" ? await doc.embedJpg(data) : await doc.embedPng(data);
    const size = fitToLetter(image.width, image.height);
    const page = doc.addPage([size.width, size.height]);
    page.drawImage(embedded, { x: 0, y: 0, width: size.width, height: size.height });
  }
  return doc.save({ addDefaultPage: false });
}

// What the conversions ask of the program; each flow binds them.
export interface ConvertDeps {
  readBytes(path: string): Promise<Uint8Array>;
  // An image file as a PDF with a page per picture (the back end decodes it).
  imageToPdf(bytes: Uint8Array): Promise<Uint8Array>;
  textFileToPdf(path: string, kind: "text" | "markdown" | "html", setup: PageSetup): Promise<Uint8Array>;
  rtfFileToPdf(path: string, setup: PageSetup): Promise<Uint8Array>;
  decrypt?: DecryptFn;
  // A PDF written anew as the viewer reads it (for one the page library cannot read).
  asShown?: CombineOptions["asShown"];
  // Whether to combine files whose signatures the result cannot keep.
  confirmSignatureLoss?: CombineOptions["confirmSignatureLoss"];
  // Writes a file that must be new; refuses with FILE_EXISTS when the path is taken.
  writeNew?(path: string, bytes: Uint8Array): Promise<void>;
  exists?(path: string): Promise<boolean>;
  progress?(done: number, total: number, label: string): void;
}

// The back end's answer when a new file's path was taken meanwhile.
export const FILE_EXISTS = "file already exists";

function isFileExists(e: unknown): boolean {
  return (e instanceof Error ? e.message : String(e)) === FILE_EXISTS;
}

// The back end's own sentences about an image, shown as they are.
const IMAGE_REASON = /^This image (?:could not be read|could not be converted|is too large to convert)\b/;

export function imageFailureReason(e: unknown): string {
  const message = e instanceof Error ? e.message : typeof e === "string" ? e : "";
  return IMAGE_REASON.test(message) ? message : describeError(e, CONVERT_FALLBACK);
}

async function imageFileToPdf(path: string, deps: ConvertDeps, name: string): Promise<Uint8Array> {
  const bytes = await deps.readBytes(path);
  try {
    return await deps.imageToPdf(bytes);
  } catch (e) {
    throw new UserFacingError(`"${name}" couldn't be converted: ${imageFailureReason(e)}`);
  }
}

export async function fileToPdfBytes(path: string, kind: FileKind, deps: ConvertDeps, name = baseName(path)): Promise<Uint8Array> {
  switch (kind) {
    case "pdf": {
      const bytes = await deps.readBytes(path);
      return deps.decrypt ? deps.decrypt(bytes) : bytes;
    }
    case "text":
    case "markdown":
    case "html":
      return deps.textFileToPdf(path, kind, DEFAULT_PAGE_SETUP);
    case "rtf":
      return deps.rtfFileToPdf(path, DEFAULT_PAGE_SETUP);
    case "image":
      return imageFileToPdf(path, deps, name);
    case "unsupported":
      throw unsupportedError(name);
  }
}

// What combining asks of the program.
export function combineOptions(deps: ConvertDeps): CombineOptions {
  return { decrypt: deps.decrypt, asShown: deps.asShown, confirmSignatureLoss: deps.confirmSignatureLoss };
}

// The sentence of the question asked before signed files are combined.
export function signatureLossMessage(names: readonly string[]): string {
  const quoted = names.map((n) => `"${n}"`);
  const list = quoted.length === 1 ? quoted[0] : `${quoted.slice(0, -1).join(", ")} and ${quoted[quoted.length - 1]}`;
  const whose = names.length === 1 ? "its signatures" : "their signatures";
  return `${list} ${names.length === 1 ? "is" : "are"} signed. A signature holds only for the file it was made in, so ${whose} will no longer be valid in the combined PDF, and the signed fields will be left unsigned.`;
}

// Every file in order, combined into one PDF (a single PDF stays as it is);
// an unsupported file stops it before anything is converted.
export async function convertAndCombine(paths: readonly string[], deps: ConvertDeps): Promise<Uint8Array> {
  const kinds = paths.map(fileKindOf);
  const refused = kinds.indexOf("unsupported");
  if (refused >= 0) throw unsupportedError(baseName(paths[refused]));
  const items: CombineSource[] = [];
  for (const [i, path] of paths.entries()) {
    const name = baseName(path);
    items.push({ name, bytes: await fileToPdfBytes(path, kinds[i], deps, name) });
    deps.progress?.(i + 1, paths.length, name);
  }
  return combinePdfs(items, combineOptions(deps));
}

// scan.png → scan.pdf; form.pdf → form copy.pdf (in the same folder).
export function pdfTargetPath(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const folder = path.slice(0, cut + 1);
  const [stem] = splitExtension(path.slice(cut + 1));
  return `${folder}${stem}${fileKindOf(path) === "pdf" ? " copy" : ""}.pdf`;
}

export interface ConvertEachResult {
  written: string[];
  failed: { path: string; error: string }[];
}

// A file that appears at the chosen path before the write is left alone:
// the next free name is tried instead, this many times at most.
const MAX_WRITE_ATTEMPTS = 20;

async function writeBeside(path: string, bytes: Uint8Array, taken: Set<string>, deps: ConvertDeps): Promise<string> {
  const { writeNew, exists } = deps;
  if (!writeNew || !exists) throw new Error("no file writer");
  for (let attempt = 1; ; attempt++) {
    const target = await uniquePath(pdfTargetPath(path), taken, exists);
    taken.add(target);
    try {
      await writeNew(target, bytes);
      return target;
    } catch (e) {
      if (!isFileExists(e) || attempt >= MAX_WRITE_ATTEMPTS) throw e;
    }
  }
}

// Each file as its own PDF beside its source; a failure is recorded and the
// run goes on.
export async function convertEach(paths: readonly string[], deps: ConvertDeps): Promise<ConvertEachResult> {
  const result: ConvertEachResult = { written: [], failed: [] };
  const taken = new Set<string>();
  const single: ConvertDeps = { ...deps, decrypt: undefined };
  for (const [i, path] of paths.entries()) {
    const name = baseName(path);
    try {
      const kind = fileKindOf(path);
      if (kind === "unsupported") throw unsupportedError(name);
      const bytes = await fileToPdfBytes(path, kind, single, name);
      result.written.push(await writeBeside(path, bytes, taken, deps));
    } catch (e) {
      result.failed.push({ path, error: describeError(e, CONVERT_FALLBACK) });
    }
    deps.progress?.(i + 1, paths.length, name);
  }
  return result;
}
