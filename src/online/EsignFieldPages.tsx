// The document's pages in the request builder, with the fields placed on
// them: a click places a field, dragging moves it, the corner resizes it.

import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import type { FieldType, PlacedField } from "./esignRequest";
import {
  assignField,
  clampField,
  deleteField,
  isDrag,
  PAGE_DISPLAY_WIDTH,
  pageDisplayHeight,
  pageNearView,
  placeField,
  recipientColorClass,
  recipientLabel,
  type Draft,
  type PageSize,
} from "./esignDraft";

export const FIELD_TYPE_LABELS: Readonly<Record<FieldType, string>> = Object.freeze({
  signature: "Signature",
  initial: "Initials",
  text: "Text",
  name: "Name",
  date: "Date",
  email: "Email",
  checkbox: "Checkbox",
});

export const PAGE_GAP_PX = 16;

interface Grab {
  id: string;
  mode: "move" | "resize";
  startX: number;
  startY: number;
  origin: PlacedField;
  pageHeight: number;
  dragged: boolean;
}

export interface EsignFieldPagesProps {
  draft: Draft;
  pages: readonly PageSize[];
  images: ReadonlyMap<number, string>;
  fieldType: FieldType;
  placingFor: string | null;
  onChange(change: (draft: Draft) => Draft): void;
  onNearView(pageIndex: number): void;
}

export function EsignFieldPages({ draft, pages, images, fieldType, placingFor, onChange, onNearView }: EsignFieldPagesProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const grab = useRef<Grab | null>(null);
  const skipClick = useRef(false);
  const [selected, setSelected] = useState<string | null>(null);
  const heights = pages.map(pageDisplayHeight);

  const askNearPages = useCallback(() => {
    const el = scroller.current;
    const viewTop = el?.scrollTop ?? 0;
    const viewHeight = el?.clientHeight ?? 0;
    let top = 0;
    pages.forEach((size, i) => {
      const h = pageDisplayHeight(size);
      if (pageNearView(top, h, viewTop, viewHeight)) onNearView(i);
      top += h + PAGE_GAP_PX;
    });
  }, [pages, onNearView]);

  useEffect(() => {
    askNearPages();
    window.addEventListener("resize", askNearPages);
    return () => window.removeEventListener("resize", askNearPages);
  }, [askNearPages]);

  useEffect(() => {
    const onMove = (e: MouseEvent) => {
      const g = grab.current;
      if (!g) return;
      const dx = ((e.clientX - g.startX) / PAGE_DISPLAY_WIDTH) * 100;
      const dy = ((e.clientY - g.startY) / g.pageHeight) * 100;
      if (!g.dragged && !isDrag(dx, dy)) return;
      g.dragged = true;
      const o = g.origin;
      const moved =
        g.mode === "move"
          ? clampField({ ...o, xPct: o.xPct + dx, yPct: o.yPct + dy })
          : clampField({ ...o, widthPct: o.widthPct + dx, heightPct: o.heightPct + dy });
      onChange((d) => ({ ...d, fields: d.fields.map((f) => (f.id === g.id ? moved : f)) }));
    };
    const onUp = () => {
      if (grab.current?.dragged) skipClick.current = true;
      grab.current = null;
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, [onChange]);

  const startGrab = (e: ReactMouseEvent, field: PlacedField, mode: Grab["mode"], pageHeight: number) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    skipClick.current = false;
    setSelected(field.id);
    grab.current = { id: field.id, mode, startX: e.clientX, startY: e.clientY, origin: field, pageHeight, dragged: false };
  };

  const onPageClick = (e: ReactMouseEvent<HTMLDivElement>, pageIndex: number, pageHeight: number) => {
    if (skipClick.current) {
      skipClick.current = false;
      return;
    }
    if ((e.target as HTMLElement).closest(".esign-field, .esign-field-toolbar")) return;
    const rect = e.currentTarget.getBoundingClientRect();
    const xPct = ((e.clientX - rect.left) / PAGE_DISPLAY_WIDTH) * 100;
    const yPct = ((e.clientY - rect.top) / pageHeight) * 100;
    onChange((d) => placeField(d, { pageIndex, xPct, yPct }, fieldType, placingFor));
    setSelected(null);
  };

  const byId = new Map(draft.recipients.map((r) => [r.localId, r]));

  return (
    <div className="esign-pages" ref={scroller} onScroll={askNearPages}>
      {pages.map((_size, i) => {
        const height = heights[i];
        const url = images.get(i);
        return (
          <div
            key={i}
            className="esign-page"
            role="group"
            aria-label={`Page ${i + 1}`}
            style={{ width: PAGE_DISPLAY_WIDTH, height }}
            onMouseDown={() => (skipClick.current = false)}
            onClick={(e) => onPageClick(e, i, height)}
          >
            {url && <img className="esign-page-image" src={url} alt="" draggable={false} />}
            {draft.fields
              .filter((f) => f.page === i + 1)
              .map((f) => {
                const recipient = f.recipientId === null ? undefined : byId.get(f.recipientId);
                return (
                  <div
                    key={f.id}
                    className={`esign-field ${recipientColorClass(recipient)}${selected === f.id ? " selected" : ""}`}
                    data-field-id={f.id}
                    style={{ left: `${f.xPct}%`, top: `${f.yPct}%`, width: `${f.widthPct}%`, height: `${f.heightPct}%` }}
                    onMouseDown={(e) => startGrab(e, f, "move", height)}
                  >
                    <span className="esign-field-label">{FIELD_TYPE_LABELS[f.type]}</span>
                    <span className="esign-field-resize" aria-hidden="true" onMouseDown={(e) => startGrab(e, f, "resize", height)} />
                    {selected === f.id && (
                      <div className="esign-field-toolbar" role="toolbar" aria-label="Selected field" onMouseDown={(e) => e.stopPropagation()}>
                        <span>{FIELD_TYPE_LABELS[f.type]}</span>
                        <select
                          aria-label="Assigned recipient"
                          value={recipient ? recipient.localId : ""}
                          onChange={(e) => onChange((d) => assignField(d, f.id, e.target.value || null))}
                        >
                          <option value="">Unassigned</option>
                          {draft.recipients.map((r) => (
                            <option key={r.localId} value={r.localId}>
                              {recipientLabel(r)}
                            </option>
                          ))}
                        </select>
                        <button
                          type="button"
                          className="btn-secondary"
                          onClick={() => {
                            onChange((d) => deleteField(d, f.id));
                            setSelected(null);
                          }}
                        >
                          Delete field
                        </button>
                      </div>
                    )}
                  </div>
                );
              })}
          </div>
        );
      })}
    </div>
  );
}
