// Writes of a signed file: the one rule every command that writes a tab's
// document goes through. A write that keeps the bytes the signatures cover
// (an update after them) goes ahead; any other asks first, and writes
// nothing without a yes.

const BYTE_RANGE = new TextEncoder().encode("/ByteRange");
const DOC_MDP = new TextEncoder().encode("/DocMDP");

function isSpace(b: number): boolean {
  return b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09 || b === 0x0c || b === 0x00;
}

// The four numbers after "/ByteRange" at `at`, or null.
function readRange(pdf: Uint8Array, at: number): number[] | null {
  let i = at;
  const skip = () => {
    while (i < pdf.length && isSpace(pdf[i])) i++;
  };
  skip();
  if (pdf[i] !== 0x5b) return null;
  i++;
  const out: number[] = [];
  for (let k = 0; k < 4; k++) {
    skip();
    let v = 0;
    let digits = 0;
    while (i < pdf.length && pdf[i] >= 0x30 && pdf[i] <= 0x39 && digits < 16) {
      v = v * 10 + (pdf[i++] - 0x30);
      digits++;
    }
    if (digits === 0) return null;
    out.push(v);
  }
  return out;
}

// How many bytes from the start the file's signatures cover (the end of the
// farthest signed range); 0 when it holds none.
export function signedLength(pdf: Uint8Array): number {
  let farthest = 0;
  const first = BYTE_RANGE[0];
  outer: for (let i = pdf.indexOf(first); i >= 0 && i + BYTE_RANGE.length <= pdf.length; i = pdf.indexOf(first, i + 1)) {
    for (let k = 1; k < BYTE_RANGE.length; k++) if (pdf[i + k] !== BYTE_RANGE[k]) continue outer;
    const r = readRange(pdf, i + BYTE_RANGE.length);
    if (!r) continue;
    const end = r[2] + r[3];
    // A placeholder, or a range past the file, covers nothing there.
    if (end <= pdf.length && end > farthest) farthest = end;
  }
  return farthest;
}

// Whether the signed bytes of `pdf` hold a certification (a DocMDP
// transform). Its permission lets no change but form filling, signing and,
// at its loosest, comments through, so an update that adds anything else
// leaves it invalid even where every signed byte stays as it was.
export function isCertified(pdf: Uint8Array): boolean {
  const covered = signedLength(pdf);
  const first = DOC_MDP[0];
  outer: for (let i = pdf.indexOf(first); i >= 0 && i + DOC_MDP.length <= covered; i = pdf.indexOf(first, i + 1)) {
    for (let k = 1; k < DOC_MDP.length; k++) if (pdf[i + k] !== DOC_MDP[k]) continue outer;
    return true;
  }
  return false;
}

// Whether `out` keeps every signature of `signed`: it starts with the bytes
// they cover.
export function keepsSignatures(signed: Uint8Array, out: Uint8Array): boolean {
  const covered = signedLength(signed);
  if (out.length < covered) return false;
  for (let i = 0; i < covered; i++) if (signed[i] !== out[i]) return false;
  return true;
}

// What a command will write of a tab's document: bytes known beforehand, or
// a rewrite made by the back end (protection, compression, archival).
export type PlannedWrite = { bytes: Uint8Array } | { rewrite: true };

// The PDF formats whose writer rewrites the document whole.
const REWRITING_EXPORTS = new Set(["pdf_optimized", "pdf_a", "pdf_x", "pdf_e"]);

// What an export writes of the document: the session's bytes as they are for
// plain PDF, a rewrite for protected, optimised and archival PDF; null for a
// format that is not the document (text, images, office files) or when the
// file is passed on as it stands.
export function plannedExportWrite(format: string, sessionBytes: Uint8Array | null | undefined, encrypted: boolean): PlannedWrite | null {
  if (REWRITING_EXPORTS.has(format)) return { rewrite: true };
  if (format !== "pdf") return null;
  if (encrypted) return { rewrite: true };
  return sessionBytes ? { bytes: sessionBytes } : null;
}

export const SIGNED_WRITE_TITLE = "Signed Document";
export const SIGNED_WRITE_CONTINUE = "Continue";

export const CERTIFIED_CHANGE_TITLE = "Certified Document";

// Before page thumbnails go into (or out of) a certified file: its
// certification allows no such change.
export function thumbnailsBreakCertificationMessage(name: string): string {
  return `"${name}" is certified, and its certification does not allow page thumbnails to be added or removed, so the certification will no longer be valid. Continue?`;
}

export function signaturesLostMessage(name: string): string {
  return `"${name}" is digitally signed. This changes the signed content, so its signatures will no longer be valid. Continue?`;
}

export interface SignedWriteTab {
  name: string;
  path: string | null;
  bookmark?: string | null;
}

export interface SignedWriteDeps {
  readDocumentBytes(path: string, bookmark: string | null): Promise<Uint8Array>;
  // The question, answered true for yes.
  confirm(message: string): Promise<boolean>;
  log?(message: string, detail?: unknown): void;
}

// True when the write may go ahead: the tab's file holds no signature the
// write would leave invalid, or the user agreed. A file that cannot be read
// holds none this can tell of.
export async function confirmSignedWrite(tab: SignedWriteTab, write: PlannedWrite, deps: SignedWriteDeps): Promise<boolean> {
  if (!tab.path) return true;
  let file: Uint8Array;
  try {
    file = await deps.readDocumentBytes(tab.path, tab.bookmark ?? null);
  } catch (e) {
    deps.log?.("signed write: the file could not be read", e);
    return true;
  }
  if (signedLength(file) === 0) return true;
  if ("bytes" in write && keepsSignatures(file, write.bytes)) return true;
  return deps.confirm(signaturesLostMessage(tab.name));
}

// The error a write answers when the user kept the signatures: nothing was
// written, and nothing is reported.
export class SignedWriteDeclined extends Error {
  constructor() {
    super("cancelled");
    this.name = "SignedWriteDeclined";
  }
}
