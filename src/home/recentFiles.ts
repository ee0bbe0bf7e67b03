// The recently opened files, kept in the web view's local storage under one
// key as a JSON array, newest first.

import type { RecentEntry, RecentFilesStore } from "../controller/hooks";

export const RECENTS_KEY = "qvpdf.recents";
export const MAX_RECENTS = 12;

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

function isEntry(v: unknown): v is RecentEntry {
  if (typeof v !== "object" || v === null) return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.path === "string" &&
    typeof e.name === "string" &&
    typeof e.pageCount === "number" &&
    typeof e.openedAt === "number" &&
    (e.sizeBytes === undefined || typeof e.sizeBytes === "number") &&
    (e.bookmark === undefined || typeof e.bookmark === "string")
  );
}

export class LocalRecentFiles implements RecentFilesStore {
  constructor(private readonly storage: Storage) {}

  list(): RecentEntry[] {
    let parsed: unknown;
    try {
      parsed = JSON.parse(this.storage.getItem(RECENTS_KEY) ?? "[]");
    } catch {
      return [];
    }
    return Array.isArray(parsed) ? parsed.filter(isEntry) : [];
  }

  record(entry: { path: string; name: string; pageCount: number; bookmark?: string }, now: number): void {
    const rest = this.list().filter((e) => e.path !== entry.path);
    this.write([{ ...entry, openedAt: now }, ...rest].slice(0, MAX_RECENTS));
  }

  setSize(path: string, sizeBytes: number): void {
    this.write(this.list().map((e) => (e.path === path ? { ...e, sizeBytes } : e)));
  }

  bookmarkFor(path: string): string | undefined {
    return this.list().find((e) => e.path === path)?.bookmark;
  }

  remove(path: string): void {
    this.write(this.list().filter((e) => e.path !== path));
  }

  clear(): void {
    this.write([]);
  }

  private write(list: RecentEntry[]): void {
    try {
      this.storage.setItem(RECENTS_KEY, JSON.stringify(list));
    } catch {
      // A full or refused storage keeps the old list.
    }
  }
}
