// One action: however it is triggered (menu bar, key, dock, toolbar, page
// menu), it is this object.

import type { ActionContext, PageTarget } from "./context";

// When an action is enabled. The menu bar's items carry the same rule names
// in the native menu table.
export type Rule = "always" | "hasDoc" | "dirty" | "canUndo" | "canRedo" | "canRevert" | "hasRecents" | "hasPath" | "hasClipboard" | "notBuilt";

export const RULES: Readonly<Record<Rule, (ctx: ActionContext) => boolean>> = {
  always: () => true,
  hasDoc: (ctx) => ctx.activeDoc() !== null,
  dirty: (ctx) => !!ctx.activeDoc()?.dirty,
  canUndo: (ctx) => {
    const doc = ctx.activeDoc();
    return !!doc && ctx.canUndo(doc.docId);
  },
  canRedo: (ctx) => {
    const doc = ctx.activeDoc();
    return !!doc && ctx.canRedo(doc.docId);
  },
  canRevert: (ctx) => {
    const doc = ctx.activeDoc();
    return !!doc && doc.dirty && doc.hasPath;
  },
  hasRecents: (ctx) => ctx.hasRecents(),
  // The active document is a file on disk.
  hasPath: (ctx) => !!ctx.activeDoc()?.hasPath,
  hasClipboard: (ctx) => ctx.clipboardKind() !== "none",
  // The feature is not there yet.
  notBuilt: () => false,
};

// What an action is given: a recent file's path, or the pages of a page command.
export type ActionArg = string | PageTarget | undefined;

export interface Action {
  id: string;
  label: string;
  // "CmdOrCtrl+Shift+S". Menu-bar actions' keys are the native menu's
  // accelerators; the page's key listener handles the others.
  shortcut?: string;
  // The rule, for actions the native menu also shows.
  rule?: Rule;
  enabled(ctx: ActionContext, arg?: ActionArg): boolean;
  perform(ctx: ActionContext, arg?: ActionArg): void;
}

// The namespaces of the native menu bar's ids.
export const MENU_NAMESPACES = ["app.", "file.", "edit.", "view.", "help."] as const;

export function isMenuId(id: string): boolean {
  return MENU_NAMESPACES.some((ns) => id.startsWith(ns));
}
