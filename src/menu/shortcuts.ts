// The few shortcuts the page handles itself (the page actions' keys); every
// other one is an accelerator of the native menu bar. Keys pressed in a text
// field or in editable content are left to it.

import type { ActionManager } from "../actions/manager";
import { isTextEntry } from "./focus";

export function handleShortcut(e: KeyboardEvent, actions: ActionManager): void {
  if (isTextEntry(e.target)) return;
  actions.handleKey(e);
}

// One key listener on the window; answers the function that removes it.
export function registerPageShortcuts(actions: ActionManager, target: Window = window): () => void {
  const listener = (e: KeyboardEvent) => handleShortcut(e, actions);
  target.addEventListener("keydown", listener);
  return () => target.removeEventListener("keydown", listener);
}
