// The few shortcuts the page handles itself; every other one is an
// accelerator of the native menu bar. Keys pressed in a text field or in
// editable content are left to it.

import type { AppController } from "../controller/controller";
import type { TabId } from "../controller/tabs";
import { panelAfterSearchClosed } from "../chrome/leftPanel";
import { isTextEntry } from "./focus";

export interface SearchControls {
  isSearchOpen(docId: number): boolean;
  closeSearch(docId: number): void;
  nextMatch(docId: number): void;
  previousMatch(docId: number): void;
}

export interface ShortcutDeps {
  controller: AppController;
  search?: SearchControls;
}

// The entry after (or before) the active one in the cycle of the home view
// followed by the document tabs, wrapping at both ends.
export function cycleTab(order: readonly TabId[], active: TabId, step: 1 | -1): TabId {
  const i = Math.max(0, order.indexOf(active));
  return order[(i + step + order.length) % order.length];
}

export function handleShortcut(e: KeyboardEvent, deps: ShortcutDeps): void {
  if (isTextEntry(e.target)) return;
  const c = deps.controller;
  const tabs = c.tabsState;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;

  if (key === "Tab" && e.ctrlKey) {
    e.preventDefault();
    const order: TabId[] = ["home", ...tabs.tabs.map((t) => t.docId)];
    void c.activateTab(cycleTab(order, tabs.active, e.shiftKey ? -1 : 1));
    return;
  }
  // Ctrl+G and Ctrl+Shift+G step through the search matches.
  if (key === "g" && e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    const docId = c.activeDocId();
    if (docId === null || !deps.search) return;
    if (e.shiftKey) deps.search.previousMatch(docId);
    else deps.search.nextMatch(docId);
    return;
  }
  if (key === "Escape") {
    const tab = c.activeTab();
    if (!tab) return;
    if (deps.search?.isSearchOpen(tab.docId)) {
      deps.search.closeSearch(tab.docId);
      c.setLeftPanel(panelAfterSearchClosed(c.currentLeftPanel));
    }
    if (tab.activeTool === "fill-sign") c.selectTool("fill-sign");
  }
}

// One key listener on the window; answers the function that removes it.
export function registerPageShortcuts(deps: ShortcutDeps, target: Window = window): () => void {
  const listener = (e: KeyboardEvent) => handleShortcut(e, deps);
  target.addEventListener("keydown", listener);
  return () => target.removeEventListener("keydown", listener);
}
