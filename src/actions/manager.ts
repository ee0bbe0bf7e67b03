// The action manager: every trigger (menu bar, keys, dock, toolbar, page
// menu) asks it for an action's state and runs actions through it.

import { isMenuId, type Action, type ActionArg } from "./action";
import type { ActionContext } from "./context";

// What the views need of the manager.
export interface ActionSurface {
  enabled(id: string, arg?: ActionArg): boolean;
  perform(id: string, arg?: ActionArg): void;
  label(id: string): string;
  shortcut(id: string): string | undefined;
}

// A recent file's menu id carries its path.
const OPEN_RECENT = "file.open_recent:";

interface Chord {
  key: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

function parseChord(shortcut: string): Chord {
  const parts = shortcut.split("+");
  const key = parts.pop() ?? "";
  const has = (m: string) => parts.includes(m);
  return {
    key: key.length === 1 ? key.toLowerCase() : key,
    ctrl: has("Ctrl") || has("CmdOrCtrl"),
    shift: has("Shift"),
    alt: has("Alt"),
  };
}

function matches(chord: Chord, e: KeyboardEvent): boolean {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  return key === chord.key && e.ctrlKey === chord.ctrl && e.shiftKey === chord.shift && e.altKey === chord.alt && !e.metaKey;
}

export class ActionManager implements ActionSurface {
  private readonly byId = new Map<string, Action>();
  private readonly keys: { chord: Chord; action: Action }[] = [];

  constructor(
    actions: readonly Action[],
    private readonly ctx: ActionContext,
  ) {
    for (const a of actions) {
      if (this.byId.has(a.id)) throw new Error(`action ${a.id} is registered twice`);
      this.byId.set(a.id, a);
      // The menu bar's accelerators are the native menu's; the page handles the rest.
      if (a.shortcut && !isMenuId(a.id)) this.keys.push({ chord: parseChord(a.shortcut), action: a });
    }
  }

  get ids(): string[] {
    return [...this.byId.keys()];
  }

  has(id: string): boolean {
    return this.byId.has(id);
  }

  enabled(id: string, arg?: ActionArg): boolean {
    const a = this.byId.get(id);
    return !!a && a.enabled(this.ctx, arg);
  }

  // Runs the action when it is enabled; unknown ids and disabled actions do nothing.
  perform(id: string, arg?: ActionArg): void {
    const a = this.byId.get(id);
    if (a && a.enabled(this.ctx, arg)) a.perform(this.ctx, arg);
  }

  label(id: string): string {
    return this.byId.get(id)?.label ?? id;
  }

  shortcut(id: string): string | undefined {
    return this.byId.get(id)?.shortcut;
  }

  // A "menu" event's id.
  routeMenu(id: string): void {
    if (id.startsWith(OPEN_RECENT)) return this.perform("file.open_recent", id.slice(OPEN_RECENT.length));
    if (id === "file.open_recent" || !isMenuId(id)) return;
    this.perform(id);
  }

  // A key press on the page: the action whose shortcut it is runs, and the
  // key's default is suppressed (Escape keeps its default).
  handleKey(e: KeyboardEvent): boolean {
    const hit = this.keys.find((k) => matches(k.chord, e));
    if (!hit) return false;
    if (hit.chord.key !== "Escape") e.preventDefault();
    this.perform(hit.action.id);
    return true;
  }
}

// "CmdOrCtrl+Shift+D" as menus show it: "Shift+Ctrl+D".
export function displayShortcut(shortcut: string): string {
  const parts = shortcut.split("+");
  const key = parts.pop() ?? "";
  const mods = [parts.includes("Shift") && "Shift", (parts.includes("CmdOrCtrl") || parts.includes("Ctrl")) && "Ctrl", parts.includes("Alt") && "Alt"];
  return [...mods.filter(Boolean), key].join("+");
}
