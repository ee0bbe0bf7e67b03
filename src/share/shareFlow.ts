// Sharing the active document's file: saved first when it has changes, then
// the system's picker next to the Share button.

import { describeError } from "../bridge/errors";
import type { ShareRect } from "../bridge/types";

export const SHARE_FALLBACK = "Couldn't share this PDF. Save a copy and try again.";
export const SHARE_DISABLED_TIP = "Save the document to share it";

export interface ShareTab {
  docId: number;
  name: string;
  path: string | null;
  bookmark?: string | null;
  dirty: boolean;
}

export interface ShareHost {
  activeTab(): ShareTab | null;
  // The Share button's rectangle in the page; null when it is not shown.
  buttonRect(): ShareRect | null;
  // A message box; the label of the button chosen, null when dismissed.
  ask(message: string, options: { title: string; kind: "warning"; buttons: string[] }): Promise<string | null>;
  // Saves the tab to its own path; false when it was not saved.
  saveTab(docId: number, path: string, bookmark: string | null | undefined): Promise<boolean>;
  // Records what was typed and not recorded yet, so the question below
  // covers it; false when a part was refused (the reason is shown).
  settlePending(docId: number): Promise<boolean>;
  showShareSheet(path: string, rect: ShareRect): Promise<void>;
  showError(message: string): void;
}

export function saveBeforeSharingQuestion(name: string): string {
  return `Save changes to "${name}" before sharing?`;
}

export async function shareActiveDocument(host: ShareHost): Promise<void> {
  const shown = host.activeTab();
  if (!shown || shown.path === null) return;
  if (!(await host.settlePending(shown.docId))) return;
  const tab = host.activeTab();
  if (!tab || tab.docId !== shown.docId || tab.path === null) return;
  const rect = host.buttonRect();
  if (!rect) return;
  if (tab.dirty) {
    const answer = await host.ask(saveBeforeSharingQuestion(tab.name), {
      title: "Unsaved Changes",
      kind: "warning",
      buttons: ["Save", "Cancel"],
    });
    if (answer !== "Save") return;
    if (!(await host.saveTab(tab.docId, tab.path, tab.bookmark))) return;
  }
  try {
    await host.showShareSheet(tab.path, rect);
  } catch (e) {
    host.showError(describeError(e, SHARE_FALLBACK));
  }
}

// The title bar's Share button.
export const SHARE_BUTTON_SELECTOR = ".titlebar button[aria-label='Share']";

export function shareButtonRect(doc: Document = document): ShareRect | null {
  const button = doc.querySelector<HTMLElement>(SHARE_BUTTON_SELECTOR);
  if (!button) return null;
  const r = button.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
}
