// Joins PDFs into one: every page of every source in order, their form
// fields (filled values kept, clashing names kept apart), their layers, named
// destinations, bookmarks and page labels, and up to 200 of their embedded
// files under unique names.

import { EncryptedPDFError, PDFDocument } from "pdf-lib";
import { UserFacingError } from "../bridge/errors";
import { appendAllPages, mergeForm } from "./combineForms";
import { DocumentParts } from "./documentParts";
import { savePdf } from "./pdfHelpers";
import { EmbeddedFileLimitError, readEmbeddedFiles } from "./embeddedFiles";

export interface CombineSource {
  name: string;
  bytes: Uint8Array;
}

export type DecryptFn = (bytes: Uint8Array) => Promise<Uint8Array>;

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

async function loadSource(source: CombineSource, decrypt?: DecryptFn): Promise<PDFDocument> {
  const label = `"${shortName(source.name)}"`;
  try {
    return await PDFDocument.load(source.bytes);
  } catch (e) {
    if (!isEncryptedRefusal(e)) throw new UserFacingError(`${label} isn't a valid PDF and couldn't be combined.`);
  }
  const locked = new UserFacingError(`${label} is password-protected. Open it and enter its password first, then try again.`);
  if (!decrypt) throw locked;
  try {
    return await PDFDocument.load(await decrypt(source.bytes));
  } catch {
    throw locked;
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

export async function combinePdfs(sources: readonly CombineSource[], decrypt?: DecryptFn): Promise<Uint8Array> {
  const out = await PDFDocument.create();
  const names = new UniqueNames();
  let filesLeft = COMBINE_MAX_ATTACHMENTS;
  let bytesLeft = COMBINE_MAX_ATTACHMENT_BYTES;
  const parts = new DocumentParts(out);
  for (const source of sources) {
    const src = await loadSource(source, decrypt);
    await src.flush();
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
