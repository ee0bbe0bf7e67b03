import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { ChevronRight } from "lucide-react";

export type MenuEntry =
  | {
      kind: "item";
      id: string;
      label: string;
      accelerator?: string;
      disabled?: boolean;
      disabledReason?: string;
      onSelect(): void;
    }
  | { kind: "separator" }
  | { kind: "submenu"; id: string; label: string; disabled?: boolean; entries: MenuEntry[] };

export interface PopupMenuProps {
  position: { x: number; y: number };
  entries: MenuEntry[];
  onClose(): void;
}

const EDGE = 8;
const HOVER_OPEN_MS = 150;

// Where a menu of the given size opening at a point lands inside the window.
export function placeMenu(
  at: { x: number; y: number },
  size: { width: number; height: number },
  view: { width: number; height: number },
): { x: number; y: number } {
  const height = Math.min(size.height, view.height - 2 * EDGE);
  let { x, y } = at;
  if (x + size.width > view.width - EDGE) x = Math.max(EDGE, at.x - size.width);
  if (y + height > view.height - EDGE) y = Math.max(EDGE, at.y - height);
  return { x, y };
}

function focusable(entries: MenuEntry[]): number[] {
  return entries.flatMap((e, i) => (e.kind === "separator" ? [] : [i]));
}

interface MenuListProps {
  entries: MenuEntry[];
  at: { x: number; y: number };
  closeAll(): void;
  // Inside a submenu: closes it and gives focus back to its parent entry.
  closeSelf?(): void;
}

function MenuList({ entries, at, closeAll, closeSelf }: MenuListProps) {
  const listRef = useRef<HTMLUListElement | null>(null);
  const itemRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const [pos, setPos] = useState(at);
  const [focused, setFocused] = useState<number>(() => focusable(entries)[0] ?? -1);
  const [openSub, setOpenSub] = useState<{ index: number; at: { x: number; y: number } } | null>(null);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(placeMenu(at, { width: r.width, height: r.height }, { width: window.innerWidth, height: window.innerHeight }));
  }, [at]);

  useEffect(() => {
    if (focused >= 0 && !openSub) itemRefs.current[focused]?.focus();
  }, [focused, openSub]);

  useEffect(() => () => {
    if (hoverTimer.current) clearTimeout(hoverTimer.current);
  }, []);

  const openSubmenu = (index: number) => {
    const entry = entries[index];
    if (entry?.kind !== "submenu" || entry.disabled) return;
    const r = itemRefs.current[index]?.getBoundingClientRect();
    setOpenSub({ index, at: { x: r ? r.right : pos.x, y: r ? r.top : pos.y } });
  };

  const activate = (index: number) => {
    const entry = entries[index];
    if (!entry || entry.kind === "separator" || entry.disabled) return;
    if (entry.kind === "submenu") openSubmenu(index);
    else {
      closeAll();
      entry.onSelect();
    }
  };

  const move = (delta: 1 | -1) => {
    const order = focusable(entries);
    if (order.length === 0) return;
    const at = order.indexOf(focused);
    const next = at < 0 ? 0 : (at + delta + order.length) % order.length;
    setFocused(order[next]);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    switch (e.key) {
      case "ArrowDown":
        e.preventDefault();
        move(1);
        break;
      case "ArrowUp":
        e.preventDefault();
        move(-1);
        break;
      case "ArrowRight":
        e.preventDefault();
        openSubmenu(focused);
        break;
      case "ArrowLeft":
        e.preventDefault();
        closeSelf?.();
        break;
      case "Enter":
      case " ":
        e.preventDefault();
        activate(focused);
        break;
      case "Escape":
        e.preventDefault();
        closeAll();
        break;
    }
  };

  const onHover = (index: number) => {
    if (hoverTimer.current) clearTimeout(hoverTimer.current);
    hoverTimer.current = null;
    setFocused(index);
    if (openSub && openSub.index !== index) setOpenSub(null);
    const entry = entries[index];
    if (entry.kind === "submenu" && !entry.disabled && openSub?.index !== index) {
      hoverTimer.current = setTimeout(() => openSubmenu(index), HOVER_OPEN_MS);
    }
  };

  const sub = openSub && entries[openSub.index];
  return (
    <ul
      ref={listRef}
      className="context-menu"
      role="menu"
      style={{ left: pos.x, top: pos.y }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      {entries.map((entry, i) => {
        if (entry.kind === "separator") return <li key={`sep-${i}`} className="context-menu-separator" role="separator" />;
        const disabled = !!entry.disabled;
        return (
          <li key={entry.id} role="none">
            <button
              ref={(el) => {
                itemRefs.current[i] = el;
              }}
              type="button"
              role="menuitem"
              className="context-menu-item"
              tabIndex={i === focused ? 0 : -1}
              aria-disabled={disabled || undefined}
              aria-haspopup={entry.kind === "submenu" ? "menu" : undefined}
              aria-expanded={entry.kind === "submenu" ? openSub?.index === i : undefined}
              title={entry.kind === "item" && disabled ? entry.disabledReason : undefined}
              onMouseEnter={() => onHover(i)}
              onClick={() => activate(i)}
            >
              <span className="context-menu-label">{entry.label}</span>
              {entry.kind === "item" && entry.accelerator && <span className="context-menu-accel">{entry.accelerator}</span>}
              {entry.kind === "submenu" && <ChevronRight className="context-menu-chevron" size={14} aria-hidden="true" />}
            </button>
          </li>
        );
      })}
      {sub && sub.kind === "submenu" && (
        <li role="none">
          <MenuList
            key={sub.id}
            entries={sub.entries}
            at={openSub.at}
            closeAll={closeAll}
            closeSelf={() => {
              const index = openSub.index;
              setOpenSub(null);
              setFocused(index);
              itemRefs.current[index]?.focus();
            }}
          />
        </li>
      )}
    </ul>
  );
}

// A pop-up menu at a point: keyboard navigation with wrapping, submenus,
// closing on Escape or a press outside, focus given back when it closes.
export function PopupMenu({ position, entries, onClose }: PopupMenuProps) {
  const rootRef = useRef<HTMLDivElement | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  // Taken while rendering: the entries take focus before this effect runs.
  const [opener] = useState(() => document.activeElement as HTMLElement | null);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") onCloseRef.current();
    };
    const onPress = (e: MouseEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) onCloseRef.current();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onPress, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onPress, true);
      if (opener && opener.isConnected) opener.focus();
    };
  }, [opener]);

  return (
    <div ref={rootRef} className="context-menu-root">
      <MenuList entries={entries} at={position} closeAll={() => onCloseRef.current()} />
    </div>
  );
}
