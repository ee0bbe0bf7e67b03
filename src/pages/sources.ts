// Turning files into pages to insert: file kinds by extension, a blank Letter
// page, an image as a one-page PDF, and unique file names in a folder.

import { PDFDocument } from "pdf-lib";
import { UserFacingError } from "../bridge/errors";

export type FileKind = "image" | "pdf" | "text" | "markdown" | "html" | "rtf" | "unsupported";

const KINDS: Record<string, FileKind> = {
  png: "image", jpg: "image", jpeg: "image", tif: "image", tiff: "image", gif: "image", bmp: "image", heic: "image",
  pdf: "pdf",
  txt: "text", text: "text",
  md: "markdown", markdown: "markdown",
  html: "html", htm: "html",
  rtf: "rtf",
};

export function baseName(path: string): string {
  return path.split("/").pop() ?? path;
}

// Splits a file name at its last "." unless that is the first character.
export function splitExtension(name: string): [string, string] {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
}

// The kind of a file by its extension (without the dot, any letter case).
export function kindOfExtension(extension: string): FileKind {
  const ext = extension.toLowerCase();
  return Object.hasOwn(KINDS, ext) ? KINDS[ext] : "unsupported";
}

export function fileKind(path: string): FileKind {
  return kindOfExtension(splitExtension(baseName(path))[1].slice(1));
}

export function isPdfName(path: string): boolean {
  return path.toLowerCase().endsWith(".pdf");
}

export async function blankPagePdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.addPage([612, 792]);
  return doc.save();
}

const LETTER = { width: 612, height: 792 } as const;

// One pixel to one point, scaled down to fit a Letter page when larger.
export function fitToLetter(width: number, height: number): { width: number; height: number } {
  if (width <= LETTER.width && height <= LETTER.height) return { width, height };
  const s = Math.min(LETTER.width / width, LETTER.height / height);
  return { width: width * s, height: height * s };
}

// The bytes in a buffer of their own: a view into a larger buffer (as bridge
// replies are) is copied, since pdf-lib reads an image's whole buffer.
export function ownBytes(bytes: Uint8Array): Uint8Array {
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice();
}

// A page per picture of the image file (every page of a TIFF), a pixel to a
// point up to Letter size; the back end decodes and scales it.
export async function imageToPdf(
  name: string,
  bytes: Uint8Array,
  toPdf: (bytes: Uint8Array) => Promise<Uint8Array>,
): Promise<Uint8Array> {
  try {
    return await toPdf(bytes);
  } catch {
    throw new UserFacingError(`Couldn't read the image "${baseName(name)}".`);
  }
}

// The path itself when free, else "name (2).ext", "name (3).ext", … — the
// first neither taken in this run nor existing on disk.
export async function uniquePath(path: string, taken: ReadonlySet<string>, exists: (p: string) => Promise<boolean>): Promise<string> {
  const free = async (p: string) => !taken.has(p) && !(await exists(p));
  if (await free(path)) return path;
  const slash = path.lastIndexOf("/");
  const dir = path.slice(0, slash + 1);
  const [stem, ext] = splitExtension(path.slice(slash + 1));
  for (let n = 2; ; n++) {
    const candidate = `${dir}${stem} (${n})${ext}`;
    if (await free(candidate)) return candidate;
  }
}
