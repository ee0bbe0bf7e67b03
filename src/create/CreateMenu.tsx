// The Create menu of the Home view and the Tools panel: a popover of the
// ways to make a new PDF, opening upwards when there is no room below.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { AppWindow, Camera, Clipboard, FilePlus, FileUp, Globe, ScanLine, SquareDashed } from "lucide-react";
import type { ClipboardKind } from "../actions/context";
import type { CreateAction } from "./flows";

export const CLIPBOARD_EMPTY_REASON = "There's nothing on the clipboard to make a PDF from.";
export const STORE_BUILD_REASON = "Not available in the App Store version.";

export const CREATE_MENU_ITEMS: readonly { action: CreateAction; label: string; icon: ReactNode }[] = [
  { action: "from_file", label: "From file…", icon: <FileUp size={16} aria-hidden="true" /> },
  { action: "screen_capture", label: "Screen capture", icon: <Camera size={16} aria-hidden="true" /> },
  { action: "window_capture", label: "Window capture", icon: <AppWindow size={16} aria-hidden="true" /> },
  { action: "selection_capture", label: "Selection capture", icon: <SquareDashed size={16} aria-hidden="true" /> },
  { action: "scanner", label: "Scanner", icon: <ScanLine size={16} aria-hidden="true" /> },
  { action: "web_page", label: "Web page…", icon: <Globe size={16} aria-hidden="true" /> },
  { action: "clipboard", label: "Clipboard", icon: <Clipboard size={16} aria-hidden="true" /> },
  { action: "blank", label: "Blank page", icon: <FilePlus size={16} aria-hidden="true" /> },
];

const NEEDS_DESKTOP: ReadonlySet<CreateAction> = new Set(["screen_capture", "window_capture", "selection_capture", "scanner"]);

// Why an item is greyed, or null when it is live. `built` says whether this
// build has the item's flow at all.
export function createItemBlock(
  action: CreateAction,
  clipboard: ClipboardKind,
  storeBuild: boolean,
  built: (action: CreateAction) => boolean,
): string | null {
  if (action === "clipboard" && clipboard === "none") return CLIPBOARD_EMPTY_REASON;
  if (storeBuild && NEEDS_DESKTOP.has(action)) return STORE_BUILD_REASON;
  if (!built(action)) return "Not available in this version.";
  return null;
}

// Whether a popover of this height opens upwards below a trigger whose
// bottom edge is at `triggerBottom`, in a space ending at `limit`.
export function opensUpwards(triggerBottom: number, popoverHeight: number, limit: number): boolean {
  return limit - triggerBottom < popoverHeight + 8;
}

export interface CreateMenuProps {
  triggerId?: string;
  triggerClass?: string;
  children: ReactNode;
  disabled?: boolean;
  create(action: CreateAction): void;
  clipboardKind: ClipboardKind;
  storeBuild: boolean;
  built(action: CreateAction): boolean;
  // Called as the menu opens (the clipboard is asked again then).
  onOpen?(): void;
}

export function CreateMenu({ triggerId, triggerClass, children, disabled, create, clipboardKind, storeBuild, built, onOpen }: CreateMenuProps) {
  const [open, setOpen] = useState(false);
  const [up, setUp] = useState(false);
  const root = useRef<HTMLSpanElement | null>(null);
  const trigger = useRef<HTMLButtonElement | null>(null);
  const menu = useRef<HTMLDivElement | null>(null);

  useLayoutEffect(() => {
    if (!open || !trigger.current || !menu.current) return;
    setUp(opensUpwards(trigger.current.getBoundingClientRect().bottom, menu.current.offsetHeight, window.innerHeight));
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      trigger.current?.focus();
    };
    document.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open]);

  return (
    <span className="create-menu" ref={root}>
      <button
        ref={trigger}
        type="button"
        id={triggerId}
        className={triggerClass}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => {
          if (!open) onOpen?.();
          setOpen(!open);
        }}
      >
        {children}
      </button>
      {open && (
        <div ref={menu} className={`create-sheet${up ? " flip-up" : ""}`} role="menu" aria-label="Create">
          {CREATE_MENU_ITEMS.map(({ action, label, icon }) => {
            const reason = createItemBlock(action, clipboardKind, storeBuild, built);
            return (
              <button
                key={action}
                type="button"
                role="menuitem"
                className="create-sheet-item"
                data-action={action}
                disabled={reason !== null}
                title={reason ?? undefined}
                onClick={() => {
                  setOpen(false);
                  create(action);
                }}
              >
                {icon}
                <span>{label}</span>
              </button>
            );
          })}
        </div>
      )}
    </span>
  );
}
