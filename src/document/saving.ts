// Writing the current bytes of a document, and reading those of an open tab.

import { bytesForSaveAs, type EditSession } from "./editSession";

type ReadBytes = (path: string, bookmark?: string | null) => Promise<Uint8Array>;

export type SaveOutcome = { ok: true } | { ok: false; error: unknown };

// Writes nothing when there is neither a session nor a transform: the file on
// disk already is the document. Never throws.
export async function saveRenderedBytes(
  session: EditSession | null | undefined,
  path: string,
  deps: { readDocumentBytes: ReadBytes; saveDocument(path: string, bytes: Uint8Array, bookmark?: string | null): Promise<void> },
  bookmark?: string | null,
  transform?: (bytes: Uint8Array) => Promise<Uint8Array>,
): Promise<SaveOutcome> {
  try {
    if (!session && !transform) return { ok: true };
    let bytes = await bytesForSaveAs(session, path, deps, bookmark);
    if (transform) bytes = await transform(bytes);
    await deps.saveDocument(path, bytes, bookmark ?? null);
    return { ok: true };
  } catch (error) {
    return { ok: false, error };
  }
}

export const DOCUMENT_CLOSED_MESSAGE = "This document was closed. Reopen it and try again.";

export async function bytesForOpenTab(
  docId: number,
  path: string | null,
  isOpen: (docId: number) => boolean,
  session: EditSession | null | undefined,
  deps: { readDocumentBytes: ReadBytes },
  bookmark?: string | null,
): Promise<Uint8Array> {
  if (!isOpen(docId)) throw new Error(DOCUMENT_CLOSED_MESSAGE);
  return bytesForSaveAs(session, path, deps, bookmark);
}
