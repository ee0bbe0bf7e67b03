// How failures are worded for people. Every message shown to the user goes
// through describeError with a sentence that fits the operation.

// An error whose message is already a complete sentence for the user.
export class UserFacingError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "UserFacingError";
  }
}

export const DEFAULT_FALLBACK = "Something went wrong. Please try again.";

export const SHARED_TEXT_REFUSAL_MESSAGE =
  "This text is drawn as one piece with text outside the selection, so it can't be edited in place — white it out instead.";

export type ErrorContext = "open" | "save";

// A function sentence may quote the back end's text (matched by the pattern).
type Sentence = string | ((context: ErrorContext, text: string) => string);

interface PatternRow {
  pattern: RegExp;
  sentence: Sentence;
}

// "page 1" or "pages 1, 4" from the back end's 0-based list "[0, 3]".
function pagesOf(list: string): string {
  const pages = list.split(",").map((p) => Number(p.trim()) + 1).filter((p) => Number.isFinite(p));
  return `${pages.length === 1 ? "page" : "pages"} ${pages.join(", ")}`;
}

// Why an archival export was refused, from the back end's reason; one this
// wording does not know is shown as it stands.
function exportRefusal(text: string): string {
  const archival = "so this document can't be saved as an archival PDF.";
  let m = /fonts not embedded in annotation appearances on pages \[([\d, ]*)\]/.exec(text);
  if (m) {
    return `Comments or form fields on ${pagesOf(m[1])} use fonts that can't be embedded. Turn on "Rasterize pages whose fonts cannot be embedded" to save them as part of the page image.`;
  }
  m = /fonts not embedded on pages \[([\d, ]*)\]/.exec(text);
  if (m) {
    return `Fonts on ${pagesOf(m[1])} aren't embedded. Turn on "Rasterize pages whose fonts cannot be embedded" to save this document as an archival PDF.`;
  }
  m = /annotations without an appearance on pages \[([\d, ]*)\]/.exec(text);
  if (m) return `Comments or form fields on ${pagesOf(m[1])} have no appearance of their own, ${archival}`;
  if (/remove the password first/.test(text)) return "Remove the password first, then save as an archival PDF.";
  if (/LZW stream left as-is/.test(text)) return `This document holds compressed data that can't be converted, ${archival}`;
  if (/the written file/.test(text)) return "The converted file didn't read back correctly, so it wasn't saved.";
  const reason = text.replace(/^.*?\barchival: /, "").trim();
  return `Couldn't convert this document: ${reason}${/[.!?]$/.test(reason) ? "" : "."}`;
}

// Why an optimised export failed, from the back end's reason.
function optimizeFailure(text: string): string {
  if (/the written file/.test(text)) return "The compressed file didn't read back correctly, so it wasn't saved.";
  const reason = text.replace(/^.*?\boptimize: (?:(?:load|parse|write): )?/, "").trim();
  return `Couldn't compress this document: ${reason}${/[.!?]$/.test(reason) ? "" : "."}`;
}

// Back-end texts on Linux: strerror texts with " (os error N)", "not a regular
// file" (a FIFO or a device), the engine's "could not open PDF: not a valid
// PDF (...)", "NEEDS_PASSWORD", "unknown doc_id N" and "engine thread is
// gone". Order decides overlaps.
const PATTERNS: PatternRow[] = [
  {
    pattern: /failed to fetch|network request failed|networkerror|network is unreachable|offline|connection (?:refused|reset)/i,
    sentence: "We couldn't connect. Check your internet connection and try again.",
  },
  // Protection refused by the encryptor: its reason is the user's to act on.
  {
    pattern: /^Could not set up encryption: the (?:open|permissions) password /,
    sentence: (_c, text) =>
      `Couldn't protect this PDF, so it wasn't saved: ${reasonOf(text)} Choose Protect Using Password… to set another password.`,
  },
  {
    pattern: /^Could not (?:set up encryption|encrypt the document|write the encrypted document|read the PDF to protect it): /,
    sentence: (_c, text) => `Couldn't protect this PDF, so it wasn't saved: ${reasonOf(text)}`,
  },
  {
    pattern: /no such file or directory|\bENOENT\b|\bFileNotFound\b|kind:\s*NotFound/i,
    sentence: (c) =>
      c === "save"
        ? "A file or folder needed to save is no longer available. Check the original file, or use Save As to choose another folder."
        : "We couldn't find this file. It may have been moved or deleted. Choose Open to locate it again.",
  },
  {
    pattern: /permission\s*denied|PermissionDenied|operation not permitted|access is denied|\bEACCES\b|\bEPERM\b|bookmark.stale/i,
    sentence: (c) =>
      c === "save"
        ? "We couldn't access this file or save location. Check permissions or use Save As to choose another folder."
        : "We don't have permission to access this file. Choose Open to select it again and check its permissions.",
  },
  {
    pattern: /no space left|disk (?:is )?full|\bENOSPC\b/i,
    sentence: "There isn't enough disk space. Free up some space and try again.",
  },
  {
    pattern: /has no private key/i,
    sentence:
      "This digital ID doesn't include its private key. Export a .p12 or .pfx that includes the private key, then choose that file.",
  },
  {
    pattern: /not a regular file/i,
    sentence: (c) =>
      c === "save"
        ? "This location isn't a regular file. Use Save As to choose another name or folder."
        : "This isn't a regular file, so it can't be opened as a PDF. Choose a PDF file and try again.",
  },
  {
    pattern: /read.only file system|\bEROFS\b/i,
    sentence: "This location is read-only. Use Save As to choose another folder.",
  },
  { pattern: /\barchival: /, sentence: (_context, text) => exportRefusal(text) },
  { pattern: /\boptimize: /, sentence: (_context, text) => optimizeFailure(text) },
  {
    // a page of a multi-page image export would replace a file it did not make
    pattern: /^export: .+ already exists$/,
    sentence: (_context, text) =>
      `${text.slice(text.lastIndexOf("/") + 1, -" already exists".length)} already exists. Choose another name for the export, or move that file.`,
  },
  {
    pattern: /is an open document; a \w+ export cannot replace it/i,
    sentence: "This file is a document open in Quorvane PDF Editor. Choose another name for the export.",
  },
  {
    pattern: /unknown doc_id|document (?:was|is) closed/i,
    sentence: "This document was closed. Reopen it and try again.",
  },
  {
    pattern: /engine thread is gone/i,
    sentence: "The PDF engine has stopped. Restart Quorvane PDF Editor and try again.",
  },
  { pattern: /timed? out|timeout/i, sentence: "This is taking too long. Please try again." },
  {
    pattern: /needs.password|incorrect password|invalid password|password.protected|is encrypted/i,
    sentence: "This PDF needs a password. Open it, enter the correct password, and try again.",
  },
  {
    pattern: /invalid PDF|not a valid PDF|PDF.*(?:corrupt|damaged)|invalid.*PDF header/i,
    sentence: "This file isn't a valid PDF or may be damaged. Try another copy of the file.",
  },
  {
    pattern: /isn't valid UTF-8|invalid utf.8/i,
    sentence: "This text file uses an unsupported encoding. Save it as UTF-8 and try again.",
  },
  {
    pattern: /unknown font|font.*(?:not found|unavailable|unsupported)/i,
    sentence: "This font isn't available. Choose another font and try again.",
  },
  { pattern: /text edit in progress/i, sentence: "Finishing your text edit. Please try again in a moment." },
  {
    pattern: /scanner.*(?:already|progress)|scan.*already/i,
    sentence: "A scan is already in progress. Finish or close it before starting another.",
  },
  { pattern: /cancelled|canceled/i, sentence: "The operation was cancelled." },
];

// The part of a back-end text after its "Could not …: " prefix, as the end
// of a sentence.
function reasonOf(text: string): string {
  const reason = text.slice(text.indexOf(": ") + 2).trim();
  return /[.!?]$/.test(reason) ? reason : `${reason}.`;
}

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object") {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "";
}

function fieldOf(error: unknown, key: "kind" | "status"): unknown {
  if (error === null || typeof error !== "object") return undefined;
  try {
    return (error as Record<string, unknown>)[key];
  } catch {
    return undefined;
  }
}

// The sentence to show for a failure; never throws.
export function describeError(
  error: unknown,
  fallback: string = DEFAULT_FALLBACK,
  context: ErrorContext = "open",
): string {
  try {
    if (error instanceof UserFacingError) return error.message;
    const kind = fieldOf(error, "kind");
    const status = fieldOf(error, "status");
    if (kind === "unauthorized" || status === 401) return "Your sign-in has expired. Please sign in again.";
    if (kind === "token-unavailable") {
      return "We couldn't access your saved sign-in. Please try again, or sign in again.";
    }
    if (status === 403) {
      return "You don't have permission to do this. Check that you're signed in to the right account.";
    }
    if (status === 429) return "There have been too many requests. Please wait a moment and try again.";
    if (kind === "unavailable" || kind === "http") {
      return "The service couldn't complete this request. Please try again later.";
    }
    if (kind === "network") return PATTERNS[0].sentence as string;
    const text = messageOf(error);
    for (const row of PATTERNS) {
      if (row.pattern.test(text)) {
        return typeof row.sentence === "function" ? row.sentence(context, text) : row.sentence;
      }
    }
  } catch {
    // fall through to the fallback
  }
  return fallback;
}

// True when the document was closed while one of its requests was in flight.
export function isDocClosedError(error: unknown): boolean {
  return messageOf(error).includes("unknown doc_id");
}

// True when an in-place edit was refused because its objects carry other text.
export function isSharedTextRefusal(error: unknown): boolean {
  return messageOf(error).includes("shared with text outside the edit region");
}
