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

function isPng(b: Uint8Array): boolean {
  return b.length > 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47;
}

function isJpeg(b: Uint8Array): boolean {
  return b.length > 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff;
}

const LETTER = { width: 612, height: 792 } as const;

// One pixel to one point, scaled down to fit a Letter page when larger.
export function fitToLetter(width: number, height: number): { width: number; height: number } {
  if (width <= LETTER.width && height <= LETTER.height) return { width, height };
  const s = Math.min(LETTER.width / width, LETTER.height / height);
  return { width: width * s, height: height * s };
}

// One page showing the image whole, a pixel to a point up to Letter size.
export async function imageToPdf(
  name: string,
  bytes: Uint8Array,
  imageToPng: (bytes: Uint8Array) => Promise<Uint8Array>,
): Promise<Uint8Array> {
  let data = bytes;
  if (!isPng(data) && !isJpeg(data)) {
    try {
      data = await imageToPng(bytes);
    } catch {
      throw new UserFacingError(`Couldn't read the image "${baseName(name)}".`);
    }
  }
  const doc = await PDFDocument.create();
  const image = isJpeg(data) ? await doc.embedJpg(data) : await doc.embedPng(data);
  const size = fitToLetter(image.width, image.height);
  const page = doc.addPage([size.width, size.height]);
  page.drawImage(image, { x: 0, y: 0, width: size.width, height: size.height });
  return doc.save();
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
