import { useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { MoreHorizontal } from "lucide-react";
import { PopupMenu } from "./PopupMenu";

const stop = (e: MouseEvent | KeyboardEvent) => {
  if (e.type === "click" || (e as KeyboardEvent).key === "Enter" || (e as KeyboardEvent).key === " ") e.stopPropagation();
};

// A row's "more actions" button and its menu; an item without an action is
// shown disabled. Clicks and Enter/Space on it do not reach the row.
export function RowMenu({ label, items }: { label: string; items: { label: string; action?: () => void }[] }) {
  const trigger = useRef<HTMLButtonElement | null>(null);
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const open = () => {
    const r = trigger.current?.getBoundingClientRect();
    setAt(r ? { x: r.left, y: r.bottom } : { x: 0, y: 0 });
  };
  return (
    <span className="row-menu" onClick={stop} onKeyDown={stop}>
      <button
        ref={trigger}
        type="button"
        className="row-menu-trigger"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={at !== null}
        onClick={() => (at ? setAt(null) : open())}
      >
        <MoreHorizontal size={16} aria-hidden="true" />
      </button>
      {at && (
        <PopupMenu
          position={at}
          onClose={() => setAt(null)}
          entries={items.map((item, i) => ({
            kind: "item",
            id: `row-${i}`,
            label: item.label,
            disabled: !item.action,
            onSelect: () => item.action?.(),
          }))}
        />
      )}
    </span>
  );
}
