// Opening documents in tabs: a file by its path (the Open dialog, the
// command line, the file manager, a drop, recent files) or bytes, through the
// password loop, recorded in the recent files.

import * as client from "../bridge/client";
import { describeError } from "../bridge/errors";
import { dialogs, PDF_FILTER } from "../bridge/shell";
import type { SecurityInfo } from "../bridge/types";
import { UNENCRYPTED_SECURITY } from "../document/pipeline";
import { bytesDiffer } from "../protection/model";
import type { DocumentParts } from "./documents";
import { OPEN_FALLBACK, PICKER_FALLBACK } from "./documentTexts";
import type { ControllerHooks, OpenFunctions, OpenOutcome } from "./hooks";
import { acceptedOpenPaths } from "./openPaths";
import { baseNameNoExt, newTab, type Tabs } from "./tabs";

const BOOKMARK_UNRESOLVED = "security-scoped bookmark could not be resolved";

function messageText(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : "";
}

// The bytes decrypted with the password, and their protection: none when
// decrypting changes nothing, else the security report (absent when it
// cannot be read).
export async function protectionOfBytes(
  bytes: Uint8Array,
  password: string,
  log: (message: string, detail?: unknown) => void,
): Promise<{ decrypted: Uint8Array; security?: SecurityInfo }> {
  const decrypted = await client.decryptDocumentBytes(bytes, password);
  if (!bytesDiffer(bytes, decrypted)) return { decrypted, security: { ...UNENCRYPTED_SECURITY, permissions: { ...UNENCRYPTED_SECURITY.permissions } } };
  try {
    return { decrypted, security: await client.readSecurityInfo(bytes) };
  } catch (e) {
    log("readSecurityInfo failed", e);
    return { decrypted };
  }
}

export class DocumentOpening {
  private readonly openingPaths = new Set<string>();

  constructor(private readonly p: DocumentParts) {}

  private get tabs(): Tabs {
    return this.p.tabs;
  }

  private get hooks(): ControllerHooks {
    return this.p.hooks();
  }

  private setError(message: string | null): void {
    this.p.notices.setError(message);
  }

  private log(message: string, detail?: unknown): void {
    this.p.log(message, detail);
  }

  private openFunctions(): OpenFunctions {
    return {
      openDocument: client.openDocument,
      readDocumentBytes: client.readDocumentBytes,
      readSecurityInfo: client.readSecurityInfo,
      decryptDocumentBytes: client.decryptDocumentBytes,
      closeDocument: client.closeDocument,
      promptPassword: (request) => this.p.passwordPrompt.request(request),
    };
  }

  private async openThroughPasswordLoop(path: string, bookmark: string | null): Promise<OpenOutcome> {
    const fns = this.openFunctions();
    const loop = this.hooks.openWithPassword;
    if (loop) return loop(path, bookmark, fns);
    const info = await fns.openDocument(path, bookmark, null);
    return { info, password: null, decrypted: null };
  }

  async onOpenPath(path: string, bookmark?: string | null, callback?: (docId: number) => void): Promise<void> {
    const existing = this.tabs.state.tabs.find((t) => t.path === path);
    if (existing) {
      await this.tabs.activate(existing.docId);
      callback?.(existing.docId);
      return;
    }
    if (this.openingPaths.has(path)) return;
    this.openingPaths.add(path);
    let openedId: number | null = null;
    let tabShown = false;
    try {
      const outcome = await this.openThroughPasswordLoop(path, bookmark ?? null);
      if (outcome === "cancelled") return;
      const { info } = outcome;
      openedId = info.doc_id;
      this.hooks.viewer?.firstPageAhead?.(info);
      // What was typed in the document shown becomes edits first; when it
      // cannot, that document stays in front with it and this one does not open.
      if (!(await this.tabs.settleOutgoing())) {
        this.p.pipeline.forgetDocument(openedId);
        client.closeDocument(openedId).catch((e) => this.log("close failed", e));
        return;
      }
      const name = baseNameNoExt(path);
      let tabBookmark = bookmark ?? undefined;
      if (!tabBookmark) {
        try {
          tabBookmark = await client.makeSecurityBookmark(path);
        } catch (e) {
          this.log("makeSecurityBookmark failed", e);
          tabBookmark = undefined;
        }
      }
      if (outcome.decrypted) this.p.pipeline.seedSession(info.doc_id, outcome.decrypted);
      const tab = newTab(info, path, name, false);
      if (tabBookmark) tab.bookmark = tabBookmark;
      if (outcome.password) tab.password = outcome.password;
      if (outcome.security) tab.security = outcome.security;
      this.tabs.dispatch({ type: "open", tab });
      tabShown = true;
      callback?.(info.doc_id);
      this.setError(null);
      this.afterOpen(info.doc_id, { path, name, pageCount: info.page_count, bookmark: tabBookmark });
    } catch (error) {
      if (openedId !== null && !tabShown) {
        // The engine holds a document no tab shows.
        this.p.pipeline.forgetDocument(openedId);
        client.closeDocument(openedId).catch((e) => this.log("close failed", e));
      }
      const regrant = this.hooks.regrant;
      if (messageText(error).includes(BOOKMARK_UNRESOLVED) && regrant) {
        this.openingPaths.delete(path);
        await regrant.regrantFileAccess(baseNameNoExt(path), path, (p, b) => {
          this.openingPaths.delete(path);
          void this.onOpenPath(p, b);
        });
        return;
      }
      await this.p.recents.forgetIfMissing(path, bookmark ?? null);
      this.setError(describeError(error, OPEN_FALLBACK));
    } finally {
      this.openingPaths.delete(path);
    }
  }

  // Once the tab's first page is on screen (at once without a viewer): the
  // recent-file entry (its menu is rebuilt on the program's main thread,
  // which answers the page), the file's size and the recent-file thumbnail
  // (drawn by the engine).
  private afterOpen(docId: number, entry: { path: string; name: string; pageCount: number; bookmark?: string }): void {
    const { path, bookmark } = entry;
    const opened = this.p.now();
    const shown = this.hooks.viewer?.firstPageShown?.(docId) ?? Promise.resolve();
    void shown.then(() => {
      this.p.recents.record(entry, opened);
      client.fileSize(path, bookmark ?? null).then(
        (size) => this.p.recents.setSize(path, size),
        () => {},
      );
      this.refreshRecentThumb(docId, path);
    });
  }

  refreshRecentThumb(docId: number, path: string): void {
    client.saveRecentThumb(docId, path).then(
      () => this.p.recents.reload(),
      (e) => this.log("saveRecentThumb failed", e),
    );
  }

  // Files opened from the system or dropped: each accepted path opens at once.
  openPaths(entries: readonly unknown[]): void {
    for (const path of acceptedOpenPaths(entries)) void this.onOpenPath(path);
  }

  openDroppedPaths(paths: readonly string[]): void {
    for (const path of paths) if (/\.pdf$/i.test(path)) void this.onOpenPath(path);
  }

  async openFromPicker(): Promise<void> {
    let picked: string | string[] | null;
    try {
      picked = await dialogs.open({ multiple: false, filters: [PDF_FILTER] });
    } catch (e) {
      this.setError(describeError(e, PICKER_FALLBACK));
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (path) await this.onOpenPath(path);
  }

  // Bytes that need a password are asked for it as a file is; undefined when
  // the user cancels.
  async openBytesTab(bytes: Uint8Array, name: string, options: { rethrow?: boolean } = {}): Promise<number | undefined> {
    try {
      const loop = this.hooks.openWithPassword;
      const fns: OpenFunctions = {
        ...this.openFunctions(),
        openDocument: (_path, _bookmark, password) => client.openDocumentBytes(bytes, password),
        readDocumentBytes: async () => bytes,
      };
      const outcome = loop ? await loop(name, null, fns) : { info: await client.openDocumentBytes(bytes, null), password: null, decrypted: null };
      if (outcome === "cancelled") return undefined;
      const { info } = outcome;
      this.hooks.viewer?.firstPageAhead?.(info);
      // Bytes that opened without a password may still be protected (a
      // permissions password): read it now, as nothing else holds them.
      const read = outcome.decrypted ? { decrypted: outcome.decrypted, security: outcome.security } : await protectionOfBytes(bytes, "", (m, d) => this.log(m, d));
      if (!(await this.tabs.settleOutgoing())) {
        client.closeDocument(info.doc_id).catch((e) => this.log("close failed", e));
        return undefined;
      }
      this.p.pipeline.seedSession(info.doc_id, read.decrypted);
      const tab = newTab(info, null, name, true);
      if (outcome.password) tab.password = outcome.password;
      if (read.security) tab.security = read.security;
      this.tabs.dispatch({ type: "open", tab });
      this.p.pipeline.editEpoch++;
      this.setError(null);
      return info.doc_id;
    } catch (error) {
      this.setError(describeError(error, OPEN_FALLBACK));
      if (options.rethrow) throw error;
      return undefined;
    }
  }
}
