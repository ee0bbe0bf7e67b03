// Open-document tabs: the records, the reducer and the tab name of a file.

import type { DocInfo, EncryptionParams, SecurityInfo } from "../bridge/types";

export type TabId = number | "home";

export interface VaultLink {
  fileId: string;
  etag: string;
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
