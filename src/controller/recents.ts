// The recent files: the list read from the store, re-read after every change,
// and the File menu's copy of it.

import * as client from "../bridge/client";
import { shell } from "../bridge/shell";
import { NO_RECENT_FILES, type RecentEntry, type RecentFilesStore } from "./hooks";
import { Slice } from "./slice";

export interface RecentsSlice {
  recents: readonly RecentEntry[];
}

function menuKey(recents: readonly RecentEntry[]): string {
  return JSON.stringify(recents.map((r) => [r.path, r.name]));
}

export class Recents {
  readonly slice: Slice<RecentsSlice>;
  private lastMenu = "[]";

  constructor(
    notify: () => void,
    private readonly storeOf: () => RecentFilesStore | undefined,
    private readonly log: (message: string, detail?: unknown) => void,
  ) {
    this.slice = new Slice<RecentsSlice>({ recents: this.store().list() }, notify);
  }

  get list(): readonly RecentEntry[] {
    return this.slice.state.recents;
  }

  store(): RecentFilesStore {
    return this.storeOf() ?? NO_RECENT_FILES;
  }

  // Reads the list again without telling the view (a store plugged in late).
  reread(): void {
    this.slice.merge({ recents: this.store().list() });
  }

  reload(): void {
    this.slice.set({ recents: this.store().list() });
    const menu = menuKey(this.list);
    if (menu !== this.lastMenu) {
      this.lastMenu = menu;
      this.pushMenu();
    }
  }

  record(entry: { path: string; name: string; pageCount: number; bookmark?: string }, now: number): void {
    this.store().record(entry, now);
    this.reload();
  }

  setSize(path: string, sizeBytes: number): void {
    this.store().setSize(path, sizeBytes);
    this.reload();
  }

  remove(path: string): void {
    this.store().remove(path);
    this.reload();
  }

  // Empties the recent files; the menu gets the empty list.
  clear(): void {
    this.store().clear();
    this.reload();
  }

  // A failed open drops the entry only when the file is gone; a passing
  // failure (a busy engine, a slow disk) keeps it.
  async forgetIfMissing(path: string, bookmark: string | null): Promise<void> {
    let exists = true;
    try {
      exists = await client.pathExists(path, bookmark);
    } catch {
      return;
    }
    if (!exists) {
      this.store().remove(path);
      this.reload();
    }
  }

  // The menu's list at start, whatever it was last given.
  startMenu(): void {
    this.lastMenu = menuKey(this.list);
    this.pushMenu();
  }

  private pushMenu(): void {
    const recents = this.list.map((r) => ({ path: r.path, name: r.name }));
    shell.updateRecentsMenu(recents).catch((e) => this.log("update_recents_menu failed", e));
  }
}
