// Joins PDFs into one: every page of every source in order, their form
// fields (filled values kept, clashing names kept apart), their layers, named
// destinations, bookmarks, page labels and structure trees, the first
// source's document information and language, and up to 200 of their
// embedded files under unique names. One PDF alone is handed back as it is.

import { EncryptedPDFError, PDFDocument } from "pdf-lib";
import { UserFacingError } from "../bridge/errors";
import { appendAllPages, holdsSignatures, mergeForm, unsignFields } from "./combineForms";
import { DocumentParts } from "./documentParts";
import { savePdf } from "./pdfHelpers";
import { EmbeddedFileLimitError, readEmbeddedFiles } from "./embeddedFiles";

export interface CombineSource {
  name: string;
  bytes: Uint8Array;
}

export type DecryptFn = (bytes: Uint8Array) => Promise<Uint8Array>;

export interface CombineOptions {
  // Removes an empty open password.
  decrypt?: DecryptFn;
  // The file written anew as the viewer reads it, for one the PDF library
  // cannot read as it stands.
  asShown?: (bytes: Uint8Array) => Promise<Uint8Array>;
  // Asked, before anything is combined, whether to go on when the named
  // sources hold signatures that the combined file cannot keep; without it
  // they are combined unsigned.
  confirmSignatureLoss?: (names: string[]) => Promise<boolean>;
}

// The user chose not to combine signed files.
export class CombineDeclined extends Error {
  constructor() {
    super("combining was declined");
    this.name = "CombineDeclined";
  }
}

export const COMBINE_MAX_ATTACHMENTS = 200;
export const COMBINE_MAX_ATTACHMENT_BYTES = 256 * 1024 * 1024;
export const COMBINE_MAX_NAME_TREE_DEPTH = 32;

// The last component of a path-like name, or the whole name when that is empty.
export function shortName(name: string): string {
  const last = name.split(/[/\\]/).pop() ?? "";
  return last === "" ? name : last;
}

// The short name without its extension: the title of a source's bookmark.
function titleOf(name: string): string {
  const short = shortName(name);
  const dot = short.lastIndexOf(".");
  return dot > 0 ? short.slice(0, dot) : short;
}

function isEncryptedRefusal(e: unknown): boolean {
  return e instanceof EncryptedPDFError || (e instanceof Error && e.message.includes("is encrypted"));
}

// The document with its page list read, or the library's error.
async function open(bytes: Uint8Array): Promise<PDFDocument> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  await doc.flush();
  doc.getPages();
  return doc;
}

interface Opened {
  doc: PDFDocument;
  // The source without its empty open password: the file as it is, which
  // the viewer reads, even when the library needed a copy written anew.
  plain: Uint8Array;
}

// A source as the library reads it: as it is, else decrypted, else as the
// viewer reads it; named in the error when none of them reads.
async function openSource(source: CombineSource, options: CombineOptions): Promise<Opened> {
  const label = `"${shortName(source.name)}"`;
  const invalid = () => new UserFacingError(`${label} isn't a valid PDF and couldn't be combined.`);
  try {
    return { doc: await open(source.bytes), plain: source.bytes };
  } catch (e) {
    if (!isEncryptedRefusal(e)) return { doc: await openReadable(source.bytes, options, invalid), plain: source.bytes };
  }
  const locked = new UserFacingError(`${label} is password-protected. Open it and enter its password first, then try again.`);
  if (!options.decrypt) throw locked;
  let plain: Uint8Array;
  try {
    plain = await options.decrypt(source.bytes);
  } catch {
    throw locked;
  }
  return { doc: await openReadable(plain, options, invalid), plain };
}

// The bytes as they are, else as the viewer reads them.
async function openReadable(bytes: Uint8Array, options: CombineOptions, invalid: () => Error): Promise<PDFDocument> {
  try {
    return await open(bytes);
  } catch {
    if (!options.asShown) throw invalid();
  }
  try {
    return await open(await options.asShown(bytes));
  } catch {
    throw invalid();
  }
}

// Hands out attachment names that are unique within one result.
export class UniqueNames {
  private used = new Set<string>();
  private counters = new Map<string, number>();

  take(wanted: string): string {
    const name = wanted === "" ? "Untitled" : wanted;
    if (!this.used.has(name)) {
      this.used.add(name);
      return name;
    }
    const dot = name.lastIndexOf(".");
    const [base, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
    let n = this.counters.get(name) ?? 2;
    while (this.used.has(`${base} (${n})${ext}`)) n++;
    const unique = `${base} (${n})${ext}`;
    this.counters.set(name, n + 1);
    this.used.add(unique);
    return unique;
  }
}

export async function combinePdfs(sources: readonly CombineSource[], options: CombineOptions | DecryptFn = {}): Promise<Uint8Array> {
  const opts = typeof options === "function" ? { decrypt: options } : options;
  const opened: Opened[] = [];
  for (const source of sources) opened.push(await openSource(source, opts));
  // One file is that file, signatures and all: a signed one keeps even a
  // permissions password, since the decrypted copy would break its signatures.
  if (sources.length === 1) return holdsSignatures(opened[0].doc) ? sources[0].bytes : opened[0].plain;
  const signed = sources.filter((_, i) => holdsSignatures(opened[i].doc)).map((s) => shortName(s.name));
  if (signed.length > 0 && opts.confirmSignatureLoss && !(await opts.confirmSignatureLoss(signed))) throw new CombineDeclined();

  const out = await PDFDocument.create({ updateMetadata: false });
  const names = new UniqueNames();
  let filesLeft = COMBINE_MAX_ATTACHMENTS;
  let bytesLeft = COMBINE_MAX_ATTACHMENT_BYTES;
  const parts = new DocumentParts(out);
  for (const [i, source] of sources.entries()) {
    const src = opened[i].doc;
    unsignFields(src);
    const first = out.getPageCount();
    const copier = appendAllPages(out, src);
    mergeForm(out, src, copier);
    parts.add(src, copier, titleOf(source.name), first);
    if (filesLeft <= 0) continue;
    let files;
    try {
      files = readEmbeddedFiles(src, { maxFiles: filesLeft, maxTotalBytes: bytesLeft, maxDepth: COMBINE_MAX_NAME_TREE_DEPTH });
    } catch (e) {
      if (!(e instanceof EmbeddedFileLimitError)) throw e;
      const label = `"${shortName(source.name)}"`;
      throw new UserFacingError(
        e.limit === "depth"
          ? `${label} has attachments nested too deeply to combine.`
          : `The attachments of ${label} are too large to combine (limit ${COMBINE_MAX_ATTACHMENT_BYTES / (1024 * 1024)} MB in all).`,
      );
    }
    for (const file of files) {
      await out.attach(file.bytes, names.take(file.name));
      filesLeft--;
      bytesLeft -= file.bytes.length;
    }
  }
  parts.finish();
  return savePdf(out, { addDefaultPage: false });
}
