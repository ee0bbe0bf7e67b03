// The page menu: its entries in order. Labels and enabled states are the
// page actions'; the menu only lays them out.

import type { ActionSurface } from "../actions/manager";
import { displayShortcut } from "../actions/manager";
import type { PageCommandId, PageTarget } from "../actions/context";

export type PageMenuId = PageCommandId | "pages.insert" | "pages.transitions";

export interface PageMenuItem {
  id: PageMenuId;
  label: string;
  enabled: boolean;
  reason?: string;
  accelerator?: string;
  children?: PageMenuItem[];
}

export type PageMenuEntry = PageMenuItem | { separator: true };

export const TRANSITIONS_REASON = "Page transitions apply to full-screen presentations, which this viewer doesn't show.";

type Layout = { id: PageMenuId; shortcutOf?: string } | { separator: true };

const INSERT: readonly PageCommandId[] = [
  "pages.insert.from_file",
  "pages.insert.blank_page",
  "pages.insert.from_clipboard",
  "pages.insert.from_scanner",
];

// After the Insert Pages submenu.
const LAYOUT: readonly Layout[] = [
  { id: "pages.extract" },
  { id: "pages.replace" },
  // The menu bar's Delete and Rotate keys act on the same selection.
  { id: "pages.delete", shortcutOf: "edit.delete_pages" },
  { id: "pages.crop" },
  { id: "pages.rotate", shortcutOf: "edit.rotate_pages" },
  { id: "pages.transitions" },
  { separator: true },
  { id: "pages.cut" },
  { id: "pages.copy" },
  { id: "pages.paste" },
  { separator: true },
  { id: "pages.labels" },
  { id: "pages.print" },
  { separator: true },
  { id: "pages.thumbs.embed" },
  { id: "pages.thumbs.remove" },
  { id: "pages.thumbs.reduce" },
  { id: "pages.thumbs.enlarge" },
  { separator: true },
  { id: "pages.properties" },
];

export function pageMenuEntries(actions: ActionSurface, target: PageTarget, storeBuild: boolean): PageMenuEntry[] {
  const entry = (id: PageMenuId, shortcutOf?: string): PageMenuItem => {
    const shortcut = shortcutOf ? actions.shortcut(shortcutOf) : undefined;
    return {
      id,
      label: actions.label(id),
      enabled: actions.enabled(id, target),
      ...(shortcut ? { accelerator: displayShortcut(shortcut) } : {}),
      ...(id === "pages.transitions" ? { reason: TRANSITIONS_REASON } : {}),
    };
  };
  // A store build has no scanner.
  const insert = INSERT.filter((id) => !storeBuild || id !== "pages.insert.from_scanner").map((id) => entry(id));
  return [
    { id: "pages.insert", label: "Insert Pages", enabled: true, children: insert },
    ...LAYOUT.map((l) => ("separator" in l ? l : entry(l.id, l.shortcutOf))),
  ];
}
