import { useEffect, useRef, useState, type DragEvent, type MouseEvent, type WheelEvent } from "react";
import { File, House, Lock, X } from "lucide-react";
import type { DocumentTab, TabId } from "../controller/tabs";
import { isEncrypted } from "../controller/tabs";
import { Wordmark } from "./BrandMark";
import { SplitName } from "./SplitName";
import { onChromeMouseDown } from "./windowDrag";

export interface TabStripProps {
  tabs: readonly DocumentTab[];
  active: TabId;
  onActivate(id: TabId): void;
  onClose(docId: number): void;
  onReorder(from: number, to: number): void;
}

const DRAG_TYPE = "application/x-qvpdf-tab";
const LINE_PX = 16;

// The strip has no scroll bar: a plain (vertical) wheel scrolls it sideways.
export function scrollTabsByWheel(strip: HTMLElement, e: Pick<WheelEvent, "deltaX" | "deltaY" | "deltaMode">): void {
  if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
  const unit = e.deltaMode === 1 ? LINE_PX : e.deltaMode === 2 ? strip.clientWidth : 1;
  strip.scrollLeft += e.deltaY * unit;
}

export function TabStrip({ tabs, active, onActivate, onClose, onReorder }: TabStripProps) {
  const activeRef = useRef<HTMLDivElement | null>(null);
  const dragFrom = useRef<number | null>(null);
  const [dropTarget, setDropTarget] = useState<number | null>(null);

  useEffect(() => {
    activeRef.current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [active]);

  const onDragStart = (index: number) => (e: DragEvent) => {
    dragFrom.current = index;
    e.dataTransfer.effectAllowed = "move";
    e.dataTransfer.setData(DRAG_TYPE, String(index));
  };
  const onDragOver = (index: number) => (e: DragEvent) => {
    if (dragFrom.current === null) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    setDropTarget(index);
  };
  const onDrop = (index: number) => (e: DragEvent) => {
    e.preventDefault();
    const from = dragFrom.current;
    dragFrom.current = null;
    setDropTarget(null);
    if (from !== null && from !== index) onReorder(from, index);
  };
  const onDragEnd = () => {
    dragFrom.current = null;
    setDropTarget(null);
  };

  return (
    <div
      className="tab-strip"
      role="tablist"
      aria-label="Open documents"
      onMouseDown={(e: MouseEvent) => onChromeMouseDown(e, false)}
      onWheel={(e) => scrollTabsByWheel(e.currentTarget, e)}
    >
      <Wordmark />
      <button
        type="button"
        role="tab"
        aria-selected={active === "home"}
        aria-label="Home"
        title="Home"
        className={`tab-home${active === "home" ? " active" : ""}`}
        onClick={() => onActivate("home")}
      >
        <House size={16} aria-hidden="true" />
      </button>
      <div className="open-file-tabs">
        {tabs.map((tab, index) => {
          const isActive = tab.docId === active;
          const closeLabel = tab.dirty ? `Close ${tab.name} (unsaved changes)` : `Close ${tab.name}`;
          return (
            <div
              key={tab.docId}
              ref={isActive ? activeRef : undefined}
              className={`tab-doc${isActive ? " active" : ""}${dropTarget === index ? " drop-target" : ""}`}
              draggable
              onDragStart={onDragStart(index)}
              onDragOver={onDragOver(index)}
              onDragLeave={() => setDropTarget((t) => (t === index ? null : t))}
              onDrop={onDrop(index)}
              onDragEnd={onDragEnd}
              onAuxClick={(e) => {
                if (e.button === 1) {
                  e.preventDefault();
                  onClose(tab.docId);
                }
              }}
              onMouseDown={(e) => {
                if (e.button === 1) e.preventDefault();
              }}
            >
              <button
                type="button"
                role="tab"
                aria-selected={isActive}
                title={tab.vault?.unlinked ? `${tab.name} — no longer linked to Stowbox` : tab.name}
                className="tab-doc-main"
                onClick={() => onActivate(tab.docId)}
              >
                {isEncrypted(tab) ? (
                  <Lock className="tab-doc-icon" size={14} aria-label="Password protected">
                    <title>Password protected</title>
                  </Lock>
                ) : (
                  <File className="tab-doc-icon" size={14} aria-hidden="true" />
                )}
                <SplitName name={tab.name} className="tab-doc-label" />
              </button>
              <button
                type="button"
                className={`tab-doc-close${tab.dirty ? " dirty" : ""}`}
                aria-label={closeLabel}
                title={tab.dirty ? `${tab.name} — unsaved changes` : closeLabel}
                onClick={() => onClose(tab.docId)}
              >
                <span className="dirty-dot" aria-hidden="true" />
                <X className="close-x" size={14} aria-hidden="true" />
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
}
