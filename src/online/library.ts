// The local list of documents that came from the web service (wizard results
// and documents sent for signature), kept in the web view's local storage
// under one key as a JSON array, newest first.

export const LIBRARY_KEY = "qvpdf.library";
export const MAX_LIBRARY_ENTRIES = 50;

export type LibrarySource = "wizard" | "esign";

export interface LibraryEntry {
  id: string;
  title: string;
  source: LibrarySource;
  path: string | null;
  envelopeId?: string;
  bookmark?: string;
  savedAt: number;
}

export type NewLibraryEntry = Omit<LibraryEntry, "id" | "savedAt">;
export type LibraryFields = Partial<Omit<LibraryEntry, "id">>;

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

function isEntry(v: unknown): v is LibraryEntry {
  if (typeof v !== "object" || v === null) return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.id === "string" &&
    typeof e.title === "string" &&
    (e.source === "wizard" || e.source === "esign") &&
    (typeof e.path === "string" || e.path === null) &&
    (e.envelopeId === undefined || typeof e.envelopeId === "string") &&
    (e.bookmark === undefined || typeof e.bookmark === "string") &&
    typeof e.savedAt === "number"
  );
}

// A random UUID where the platform has one, else a time-and-random id.
export function newLibraryId(now: number = Date.now()): string {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === "function") {
    try {
      return uuid.call(globalThis.crypto);
    } catch {
      // Not a secure context: fall through to the local form.
    }
  }
  return `lib-${now}-${Math.random().toString(36).slice(2, 10)}`;
}

export class DocumentLibrary {
  constructor(
    private readonly storage: Storage,
    private readonly makeId: (now: number) => string = newLibraryId,
  ) {}

  read(): LibraryEntry[] {
    let parsed: unknown;
    try {
      parsed = JSON.parse(this.storage.getItem(LIBRARY_KEY) ?? "[]");
    } catch {
      return [];
    }
    if (!Array.isArray(parsed)) return [];
    const seen = new Set<string>();
    const out: LibraryEntry[] = [];
    for (const v of parsed) {
      if (!isEntry(v) || seen.has(v.id)) continue;
      seen.add(v.id);
      out.push(v);
    }
    return out;
  }

  add(entry: NewLibraryEntry, now: number = Date.now()): string {
    const id = this.makeId(now);
    const rest = this.read().filter((e) => e.id !== id);
    this.write([{ ...entry, id, savedAt: now }, ...rest].slice(0, MAX_LIBRARY_ENTRIES));
    return id;
  }

  has(id: string): boolean {
    return this.read().some((e) => e.id === id);
  }

  update(id: string, fields: LibraryFields): void {
    this.write(this.read().map((e) => (e.id === id ? { ...e, ...fields, id } : e)));
  }

  setPath(id: string, path: string | null, bookmark?: string): void {
    this.update(id, { path, bookmark });
  }

  remove(id: string): void {
    this.write(this.read().filter((e) => e.id !== id));
  }

  private write(list: LibraryEntry[]): void {
    try {
      this.storage.setItem(LIBRARY_KEY, JSON.stringify(list));
    } catch {
      // A full or refused storage keeps the old list.
    }
  }
}

export interface LibraryInfo {
  title: string;
  source: LibrarySource;
  path: string | null;
  envelopeId?: string;
  bookmark?: string;
}

// The running window's link from open documents to their library entries.
export class LibraryRegistry {
  private readonly byDocument = new Map<number | string, string>();

  constructor(readonly library: DocumentLibrary) {}

  entryFor(documentId: number | string): string | undefined {
    return this.byDocument.get(documentId);
  }

  registerLibraryEntry(documentId: number | string, info: LibraryInfo, now: number = Date.now()): string {
    const known = this.byDocument.get(documentId);
    // An entry pushed out of the list (or removed elsewhere) is added again
    // rather than updated into nothing.
    if (known !== undefined && this.library.has(known)) {
      const fields: LibraryFields = { title: info.title };
      if (info.path !== null) {
        fields.path = info.path;
        fields.bookmark = info.bookmark;
      }
      if (info.envelopeId !== undefined) fields.envelopeId = info.envelopeId;
      this.library.update(known, fields);
      return known;
    }
    const entry: NewLibraryEntry = { title: info.title, source: info.source, path: info.path };
    if (info.envelopeId !== undefined) entry.envelopeId = info.envelopeId;
    if (info.bookmark !== undefined) entry.bookmark = info.bookmark;
    const id = this.library.add(entry, now);
    this.byDocument.set(documentId, id);
    return id;
  }

  remove(entryId: string): void {
    this.library.remove(entryId);
    for (const [doc, id] of this.byDocument) if (id === entryId) this.byDocument.delete(doc);
  }

  setPath(entryId: string, path: string | null, bookmark?: string): void {
    this.library.setPath(entryId, path, bookmark);
  }
}
