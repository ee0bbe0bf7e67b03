// Open-document tabs: the records, the reducer, the tab name of a file, and
// the controller's part that holds them and switches between them.

import type { DocInfo, EncryptionParams, SecurityInfo } from "../bridge/types";
import type { TabPatch } from "../document/pipeline";
import { settleBeforeSwitch } from "../document/tabHelpers";
import type { ViewerHooks } from "./hooks";
import { Slice } from "./slice";

export type TabId = number | "home";

// A cloud tab: its file, the etag its bytes build on, the account it
// belongs to, and whether that account is signed out (the tab stays open
// here, no longer linked, until it signs in again).
export interface VaultLink {
  fileId: string;
  etag: string;
  accountId: string;
  unlinked?: boolean;
}

export interface DocumentTab {
  docId: number;
  path: string | null;
  bookmark?: string;
  name: string;
  docInfo: DocInfo;
  zoom: number;
  scrollTop: number;
  scrollLeft: number;
  visiblePage: number;
  dirty: boolean;
  password?: string;
  security?: SecurityInfo;
  // Pending protection: parameters to apply at the next save, null to remove
  // the protection, absent when nothing is pending.
  encryption?: EncryptionParams | null;
  activeTool?: string;
  vault?: VaultLink;
}

export interface TabsState {
  tabs: readonly DocumentTab[];
  active: TabId;
}

export const INITIAL_TABS: TabsState = Object.freeze({ tabs: Object.freeze([]) as readonly DocumentTab[], active: "home" });

export type TabsAction =
  | { type: "open"; tab: DocumentTab }
  | { type: "close"; docId: number }
  | { type: "selectTool"; tool: string | undefined }
  | { type: "activate"; id: TabId }
  | { type: "reorder"; from: number; to: number }
  | { type: "update"; docId: number; patch: Partial<DocumentTab> }
  | { type: "setDirty"; docId: number; dirty: boolean };

function replaceTab(state: TabsState, docId: number, make: (t: DocumentTab) => DocumentTab): TabsState {
  const i = state.tabs.findIndex((t) => t.docId === docId);
  if (i < 0) return state;
  const tabs = state.tabs.slice();
  tabs[i] = make(tabs[i]);
  return { ...state, tabs };
}

export function tabsReducer(state: TabsState, action: TabsAction): TabsState {
  switch (action.type) {
    case "open": {
      if (state.tabs.some((t) => t.docId === action.tab.docId)) return { ...state, active: action.tab.docId };
      return { tabs: [...state.tabs, action.tab], active: action.tab.docId };
    }
    case "close": {
      const i = state.tabs.findIndex((t) => t.docId === action.docId);
      if (i < 0) return state;
      const rest = state.tabs.filter((_, j) => j !== i);
      let active = state.active;
      if (state.active === action.docId) {
        if (rest.length === 0) active = "home";
        else if (i < rest.length) active = rest[i].docId;
        else active = rest[i - 1].docId;
      }
      return { tabs: rest, active };
    }
    case "selectTool": {
      if (state.active === "home") return state;
      return replaceTab(state, state.active, (t) => ({ ...t, activeTool: action.tool }));
    }
    case "activate":
      return state.active === action.id ? state : { ...state, active: action.id };
    case "reorder": {
      const { from, to } = action;
      if (!Number.isInteger(from) || from < 0 || from >= state.tabs.length) return state;
      const tabs = state.tabs.slice();
      const [moved] = tabs.splice(from, 1);
      const at = Number.isInteger(to) ? Math.min(Math.max(to, 0), tabs.length) : 0;
      tabs.splice(at, 0, moved);
      return { ...state, tabs };
    }
    case "update":
      return replaceTab(state, action.docId, (t) => {
        const next = { ...t, ...action.patch };
        // A key given as undefined removes the field.
        for (const [k, v] of Object.entries(action.patch)) if (v === undefined) delete (next as Record<string, unknown>)[k];
        return next;
      });
    case "setDirty":
      return replaceTab(state, action.docId, (t) => (t.dirty === action.dirty ? t : { ...t, dirty: action.dirty }));
  }
}

// A tab as it starts: zoom 1, scrolled to the top, on the first page.
export function newTab(info: DocInfo, path: string | null, name: string, dirty: boolean): DocumentTab {
  return { docId: info.doc_id, path, name, docInfo: info, zoom: 1, scrollTop: 0, scrollLeft: 0, visiblePage: 0, dirty };
}

// The last component of a path (split at "/" and "\") without its
// extension; a name whose only dot is its first character stays whole.
export function baseNameNoExt(path: string): string {
  const parts = path.split(/[/\\]/);
  const last = parts[parts.length - 1];
  const dot = last.lastIndexOf(".");
  return dot > 0 ? last.slice(0, dot) : last;
}

// The tab strip's lock: the file is encrypted as stored.
export function isEncrypted(tab: Pick<DocumentTab, "password" | "security">): boolean {
  return !!tab.password || (!!tab.security && tab.security.method !== "none");
}

// A Save As to another format would drop protection the document has or is about to get.
export function hasProtectionToLose(tab: Pick<DocumentTab, "password" | "security" | "encryption">): boolean {
  return isEncrypted(tab) || tab.encryption != null;
}

export interface TabsSlice {
  tabs: TabsState;
}

// The tabs part. Flows interleave at every wait, so they read tabs through
// `tab(id)` (the latest state) after each one and stop when the tab is gone.
export class Tabs {
  readonly slice: Slice<TabsSlice>;
  private lastActive: TabId = "home";
  private scrollFrame: number | null = null;
  // Per tab, how often it was marked dirty: a write that began at one count
  // leaves the tab dirty when the count has moved on.
  private readonly dirtyMarks = new Map<number, number>();

  constructor(
    notify: () => void,
    private readonly viewer: () => Partial<ViewerHooks> | undefined,
    // Records what was typed in the document being left; false keeps it shown.
    private readonly leave: (docId: number) => Promise<boolean> = async () => true,
  ) {
    this.slice = new Slice<TabsSlice>({ tabs: INITIAL_TABS }, notify);
  }

  get state(): TabsState {
    return this.slice.state.tabs;
  }

  tab(docId: number): DocumentTab | null {
    return this.state.tabs.find((t) => t.docId === docId) ?? null;
  }

  activeTab(): DocumentTab | null {
    const a = this.state.active;
    return a === "home" ? null : this.tab(a);
  }

  activeDocId(): number | null {
    return this.state.active === "home" ? null : this.state.active;
  }

  dispatch(action: TabsAction): void {
    this.slice.set({ tabs: tabsReducer(this.state, action) });
  }

  update(docId: number, patch: TabPatch | Partial<DocumentTab>): void {
    const { dirty, ...rest } = patch as Partial<DocumentTab>;
    if (Object.keys(rest).length > 0) this.dispatch({ type: "update", docId, patch: rest });
    if (dirty === true && this.tab(docId)) this.dirtyMarks.set(docId, this.changeCount(docId) + 1);
    if (dirty !== undefined) this.dispatch({ type: "setDirty", docId, dirty });
  }

  changeCount(docId: number): number {
    return this.dirtyMarks.get(docId) ?? 0;
  }

  // Records what was typed in the outgoing tab and keeps its scroll
  // offsets; false when something typed could not be recorded (the reason is
  // shown) and the tab is to stay.
  async settleOutgoing(): Promise<boolean> {
    const active = this.state.active;
    return settleBeforeSwitch(active, {
      settlePendingPlacement: () => active === "home" || !this.tab(active) || this.leave(active),
      saveOutgoingScroll: (docId) => {
        const offsets = this.viewer()?.scrollOffsets?.();
        if (offsets && this.tab(docId)) this.update(docId, { scrollTop: offsets.top, scrollLeft: offsets.left });
      },
    });
  }

  async activate(id: TabId): Promise<void> {
    if (id === this.state.active) return;
    if (id !== "home" && !this.tab(id)) return;
    if (!(await this.settleOutgoing())) return;
    if (id !== "home" && !this.tab(id)) return;
    this.dispatch({ type: "activate", id });
  }

  // After a change: true when a document tab became active, whose scroll
  // offsets come back in the next frame (unless the active entry moves on).
  takeActivation(): boolean {
    if (this.state.active === this.lastActive) return false;
    this.lastActive = this.state.active;
    const cancel = globalThis.cancelAnimationFrame;
    if (this.scrollFrame !== null && cancel) cancel(this.scrollFrame);
    this.scrollFrame = null;
    const tab = this.activeTab();
    if (!tab) return false;
    const restore = this.viewer()?.restoreScroll;
    if (restore && globalThis.requestAnimationFrame) {
      const { docId } = tab;
      this.scrollFrame = globalThis.requestAnimationFrame(() => {
        this.scrollFrame = null;
        const t = this.tab(docId);
        if (t && this.state.active === docId) restore(t.scrollTop, t.scrollLeft);
      });
    }
    return true;
  }
}
