// Reads a document's embedded files from its /EmbeddedFiles name tree. Broken
// entries are skipped and a broken tree yields nothing; the walk is iterative,
// bounded in depth and in decoded size, since the files come from outside.

import {
  decodePDFRawStream,
  PDFArray,
  PDFDict,
  PDFHexString,
  PDFName,
  PDFRawStream,
  PDFRef,
  PDFString,
  type PDFDocument,
  type PDFObject,
} from "pdf-lib";

export interface EmbeddedFile {
  name: string;
  bytes: Uint8Array;
}

export interface EmbeddedFileLimits {
  maxFiles: number;
  maxTotalBytes: number; // decoded bytes of all files read
  maxDepth: number;
}

export type EmbeddedFileLimitHit = "depth" | "size";

export class EmbeddedFileLimitError extends Error {
  constructor(readonly limit: EmbeddedFileLimitHit) {
    super(limit === "depth" ? "embedded-file name tree is nested too deeply" : "embedded files are too large");
  }
}

const DECODE_CHUNK = 1 << 20;

// The stream's decoded bytes, or null when they exceed the limit.
function decodeBounded(stream: PDFRawStream, limit: number): Uint8Array | null {
  const decoder = decodePDFRawStream(stream);
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const piece = decoder.getBytes(DECODE_CHUNK);
    total += piece.length;
    if (total > limit) return null;
    if (piece.length > 0) chunks.push(new Uint8Array(piece));
    if (piece.length < DECODE_CHUNK) break;
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

function textOf(obj: PDFObject | undefined): string | null {
  return obj instanceof PDFString || obj instanceof PDFHexString ? obj.decodeText() : null;
}

function fileStream(doc: PDFDocument, fileEntry: PDFObject | undefined): PDFRawStream | null {
  const dict = fileEntry instanceof PDFRef ? doc.context.lookup(fileEntry) : fileEntry;
  if (!(dict instanceof PDFDict)) return null;
  const ef = dict.lookup(PDFName.of("EF"));
  if (!(ef instanceof PDFDict)) return null;
  const stream = ef.lookup(PDFName.of("UF")) ?? ef.lookup(PDFName.of("F"));
  return stream instanceof PDFRawStream ? stream : null;
}

// Reads up to maxFiles files in name-tree order. Throws EmbeddedFileLimitError
// when the tree is deeper than maxDepth or the files exceed maxTotalBytes.
export function readEmbeddedFiles(doc: PDFDocument, limits: EmbeddedFileLimits): EmbeddedFile[] {
  const files: EmbeddedFile[] = [];
  if (limits.maxFiles <= 0) return files;
  let root: PDFObject | undefined;
  try {
    const names = doc.catalog.lookup(PDFName.of("Names"));
    root = names instanceof PDFDict ? names.lookup(PDFName.of("EmbeddedFiles")) : undefined;
  } catch {
    return files;
  }
  if (!(root instanceof PDFDict)) return files;
  let bytesLeft = limits.maxTotalBytes;
  const seen = new Set<PDFRef>();
  const stack: { node: PDFDict; depth: number }[] = [{ node: root, depth: 0 }];
  while (stack.length > 0 && files.length < limits.maxFiles) {
    const { node, depth } = stack.pop()!;
    if (depth > limits.maxDepth) throw new EmbeddedFileLimitError("depth");
    const kids = safe(() => node.lookup(PDFName.of("Kids")));
    if (kids instanceof PDFArray) {
      const next: { node: PDFDict; depth: number }[] = [];
      for (let i = 0; i < kids.size(); i++) {
        const raw = kids.get(i);
        if (raw instanceof PDFRef) {
          if (seen.has(raw)) continue;
          seen.add(raw);
        }
        const kid = safe(() => (raw instanceof PDFRef ? doc.context.lookup(raw) : raw));
        if (kid instanceof PDFDict) next.push({ node: kid, depth: depth + 1 });
      }
      stack.push(...next.reverse());
      continue;
    }
    const pairs = safe(() => node.lookup(PDFName.of("Names")));
    if (!(pairs instanceof PDFArray)) continue;
    for (let i = 0; i + 1 < pairs.size() && files.length < limits.maxFiles; i += 2) {
      const name = safe(() => textOf(pairs.lookup(i)));
      const stream = safe(() => fileStream(doc, pairs.get(i + 1)));
      if (name === null || name === undefined || !stream) continue;
      let bytes: Uint8Array | null | undefined;
      try {
        bytes = decodeBounded(stream, bytesLeft);
      } catch {
        continue; // a stream that does not decode is skipped
      }
      if (bytes === null) throw new EmbeddedFileLimitError("size");
      bytesLeft -= bytes.length;
      files.push({ name, bytes });
    }
  }
  return files;
}

function safe<T>(read: () => T): T | undefined {
  try {
    return read();
  } catch {
    return undefined;
  }
}
