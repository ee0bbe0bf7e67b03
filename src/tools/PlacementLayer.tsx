// The surface over a page where the armed tool places its box, and the
// pending box with its handles, its text field or its strokes.

import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import type { InkPoint } from "../document/ops";
import { resizeMinimum, type PlacementKind } from "./catalog";
import {
  boxAt,
  dragBox,
  imageBox,
  moveBox,
  NOTE_BOX_PX,
  resizeBox,
  STAMP_PTS,
  TEXT_BOX_PX,
  toPts,
  toPx,
  type Direction,
  type PxBox,
  type PxSize,
  type RectPts,
} from "./geometry";
import { isBoxed, type BoxedPlacement, type Placement } from "./placement";

export interface PlacementLayerProps {
  page: number;
  size: PxSize;
  // CSS pixels per point.
  scale: number;
  armed: PlacementKind | null;
  assetRatio: number | null;
  highlightHex: string;
  pending: Placement | null;
  onStart(page: number, kind: PlacementKind, rectPts: RectPts): void;
  onChangeRect(id: number, rectPts: RectPts): void;
  onChangeText(id: number, text: string): void;
  onInkStroke(page: number, points: InkPoint[]): void;
  onCommit(id: number): void;
  // A text box lost focus.
  onBlurCommit?(id: number): void;
  onCancel(id: number): void;
}

const ALL_HANDLES: readonly Direction[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
const CORNERS: readonly Direction[] = ["nw", "ne", "se", "sw"];

function handlesFor(kind: BoxedPlacement["kind"]): readonly Direction[] {
  if (kind === "note") return [];
  return kind === "image" || kind === "signature" ? CORNERS : ALL_HANDLES;
}

interface Drag {
  mode: "create" | "move" | Direction;
  x0: number;
  y0: number;
  start: PxBox | null;
  box: PxBox | null;
}

function localPoint(el: HTMLElement, e: { clientX: number; clientY: number }): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}

export function PlacementLayer(p: PlacementLayerProps) {
  const layerRef = useRef<HTMLDivElement | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const [draft, setDraft] = useState<InkPoint[] | null>(null);
  const propsRef = useRef(p);
  propsRef.current = p;
  const pending = p.pending && p.pending.page === p.page ? p.pending : null;
  const boxed = pending && isBoxed(pending) ? pending : null;

  const setDragBoth = (d: Drag | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  // A zoom change ends a drag at once with the last box.
  const lastScale = useRef(p.scale);
  useEffect(() => {
    if (lastScale.current === p.scale) return;
    const old = lastScale.current;
    lastScale.current = p.scale;
    const d = dragRef.current;
    if (!d) return;
    setDragBoth(null);
    const q = propsRef.current;
    if (d.box && d.mode !== "create" && q.pending && isBoxed(q.pending)) q.onChangeRect(q.pending.id, toPts(d.box, old));
  }, [p.scale]);

  const follow = (d: Drag, onMove: (e: MouseEvent, d: Drag) => PxBox | null, onUp: (d: Drag) => void) => {
    setDragBoth(d);
    const move = (e: MouseEvent) => {
      const cur = dragRef.current;
      if (!cur) return;
      const next = { ...cur, box: onMove(e, cur) };
      setDragBoth(next);
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      const cur = dragRef.current;
      setDragBoth(null);
      if (cur) onUp(cur);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const onSurfaceDown = (e: ReactMouseEvent) => {
    const layer = layerRef.current;
    const kind = p.armed;
    if (e.button !== 0 || !layer || !kind) return;
    if ((kind === "image" || kind === "signature") && p.assetRatio === null) return;
    e.preventDefault();
    const { x, y } = localPoint(layer, e);
    const start = (b: PxBox) => p.onStart(p.page, kind, toPts(b, p.scale));
    if (kind === "text") return start(boxAt(x, y, TEXT_BOX_PX.w, TEXT_BOX_PX.h, p.size));
    if (kind === "note") return start(boxAt(x, y, NOTE_BOX_PX.w, NOTE_BOX_PX.h, p.size));
    if (kind === "stamp") return start(boxAt(x, y, STAMP_PTS.w * p.scale, STAMP_PTS.h * p.scale, p.size));
    if (kind === "ink") {
      const points: InkPoint[] = [{ x: x / p.scale, y: y / p.scale }];
      setDraft(points);
      const move = (ev: MouseEvent) => {
        const q = localPoint(layer, ev);
        points.push({ x: q.x / propsRef.current.scale, y: q.y / propsRef.current.scale });
        setDraft([...points]);
      };
      const up = () => {
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", up);
        setDraft(null);
        propsRef.current.onInkStroke(p.page, points);
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
      return;
    }
    const ratio = p.assetRatio;
    const spanned = (x1: number, y1: number) =>
      (kind === "image" || kind === "signature") && ratio !== null ? imageBox(x, y, x1, y1, ratio, p.size) : dragBox(x, y, x1, y1, p.size);
    let last = { x, y };
    follow(
      { mode: "create", x0: x, y0: y, start: null, box: null },
      (ev) => {
        last = localPoint(layer, ev);
        return dragBox(x, y, last.x, last.y, p.size);
      },
      () => start(spanned(last.x, last.y)),
    );
  };

  const onBoxDown = (e: ReactMouseEvent, mode: "move" | Direction) => {
    const layer = layerRef.current;
    if (e.button !== 0 || !layer || !boxed) return;
    const target = e.target as HTMLElement;
    if (mode === "move" && target.closest("textarea")) return;
    e.preventDefault();
    e.stopPropagation();
    const begin = toPx(boxed.rectPts, p.scale);
    const { x, y } = localPoint(layer, e);
    const ratio = boxed.kind === "image" || boxed.kind === "signature" ? boxed.aspectRatio : undefined;
    const id = boxed.id;
    follow(
      { mode, x0: x, y0: y, start: begin, box: begin },
      (ev, d) => {
        const q = localPoint(layer, ev);
        const dx = q.x - d.x0;
        const dy = q.y - d.y0;
        const s = propsRef.current.size;
        return mode === "move" ? moveBox(begin, dx, dy, s) : resizeBox(begin, mode, dx, dy, resizeMinimum(boxed.kind), s, ratio);
      },
      (d) => {
        if (d.box) propsRef.current.onChangeRect(id, toPts(d.box, propsRef.current.scale));
      },
    );
  };

  // Kinds without a text field: Escape cancels and Enter commits anywhere.
  const keyed = pending && pending.kind !== "text" && pending.kind !== "note" ? pending.id : null;
  useEffect(() => {
    if (keyed === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        propsRef.current.onCancel(keyed);
      } else if (e.key === "Enter") {
        e.preventDefault();
        propsRef.current.onCommit(keyed);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [keyed]);

  // A press in the viewer outside a pending signature finishes it.
  const signatureId = pending?.kind === "signature" ? pending.id : null;
  const boxRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (signatureId === null) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Element | null;
      if (e.button !== 0 || !t || !t.closest(".viewer") || boxRef.current?.contains(t)) return;
      propsRef.current.onCommit(signatureId);
    };
    window.addEventListener("mousedown", onDown, true);
    return () => window.removeEventListener("mousedown", onDown, true);
  }, [signatureId]);

  const shownBox = boxed ? (drag && drag.mode !== "create" && drag.box ? drag.box : toPx(boxed.rectPts, p.scale)) : null;
  const createBox = drag?.mode === "create" ? drag.box : null;
  const inkStrokes = pending?.kind === "ink" ? pending.strokes : [];
  const inkColor = pending?.kind === "ink" ? pending.colorHex : "#000000";
  const inkWidth = pending?.kind === "ink" ? pending.widthPts : 2;
  const polyline = (pts: readonly InkPoint[]) => pts.map((q) => `${q.x * p.scale},${q.y * p.scale}`).join(" ");

  if (!p.armed && !pending) return null;
  return (
    <div className="placement-layer" ref={layerRef} data-page={p.page}>
      {p.armed && <div className="placement-surface" data-kind={p.armed} onMouseDown={onSurfaceDown} />}
      {createBox && (
        <div
          className={`placement-create-preview placement-create-preview-${p.armed ?? ""}`}
          style={{
            left: createBox.x,
            top: createBox.y,
            width: createBox.w,
            height: createBox.h,
            ...(p.armed === "highlight" ? { background: p.highlightHex, opacity: 0.35 } : {}),
          }}
        />
      )}
      {(inkStrokes.length > 0 || draft) && (
        <svg className="placement-ink-preview" width={p.size.width} height={p.size.height}>
          {inkStrokes.map((s, i) => (
            <polyline key={i} points={polyline(s)} fill="none" stroke={inkColor} strokeWidth={inkWidth * p.scale} strokeLinecap="round" strokeLinejoin="round" />
          ))}
          {draft && (
            <polyline
              className="placement-ink-draft-stroke"
              points={polyline(draft)}
              fill="none"
              stroke={inkColor}
              strokeWidth={inkWidth * p.scale}
              strokeLinecap="round"
              strokeLinejoin="round"
            />
          )}
        </svg>
      )}
      {boxed && shownBox && (
        <PendingBox
          placement={boxed}
          box={shownBox}
          scale={p.scale}
          boxRef={boxRef}
          onDown={onBoxDown}
          onText={(t) => p.onChangeText(boxed.id, t)}
          onCommit={() => p.onCommit(boxed.id)}
          onBlur={() => (p.onBlurCommit ?? p.onCommit)(boxed.id)}
          onCancel={() => p.onCancel(boxed.id)}
        />
      )}
    </div>
  );
}

function PendingBox(props: {
  placement: BoxedPlacement;
  box: PxBox;
  scale: number;
  boxRef: React.RefObject<HTMLDivElement | null>;
  onDown(e: ReactMouseEvent, mode: "move" | Direction): void;
  onText(text: string): void;
  onCommit(): void;
  onBlur(): void;
  onCancel(): void;
}) {
  const { placement: pl, box } = props;
  const hasText = pl.kind === "text" || pl.kind === "note";
  // A box given back after a refused edit opens with the caret after its text.
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  useEffect(() => {
    const el = inputRef.current;
    if (el) el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  const style: React.CSSProperties = { left: box.x, top: box.y, width: box.w, height: box.h };
  if (pl.kind === "rect" || pl.kind === "ellipse") style.borderColor = pl.colorHex;
  return (
    <div
      ref={props.boxRef}
      className={`placement-box placement-box-${pl.kind}`}
      style={style}
      onMouseDown={(e) => props.onDown(e, "move")}
      onDoubleClick={() => {
        if (!hasText) props.onCommit();
      }}
    >
      {(pl.kind === "image" || pl.kind === "signature") && <ImagePreview bytes={pl.bytes} format={pl.kind === "image" ? pl.format : "png"} />}
      {pl.kind === "note" && <span className="placement-note-glyph" aria-hidden="true" />}
      {hasText && (
        <textarea
          ref={inputRef}
          className={pl.kind === "note" ? "placement-text-input placement-note-input" : "placement-text-input"}
          autoFocus
          value={pl.text}
          placeholder={pl.kind === "note" ? "Add a note…" : "Type text…"}
          aria-label={pl.kind === "note" ? "Note text" : "Text"}
          style={pl.kind === "text" ? { fontSize: pl.sizePts * props.scale, color: pl.colorHex } : undefined}
          onChange={(e) => props.onText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              props.onCancel();
            } else if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              e.stopPropagation();
              props.onCommit();
            }
          }}
          onBlur={(e) => {
            const next = e.relatedTarget as Element | null;
            if (next && next.closest(".tool-options-bar, .placement-layer")) return;
            props.onBlur();
          }}
        />
      )}
      {handlesFor(pl.kind).map((d) => (
        <span key={d} className={`placement-handle placement-handle-${d}`} onMouseDown={(e) => props.onDown(e, d)} />
      ))}
    </div>
  );
}

function ImagePreview({ bytes, format }: { bytes: Uint8Array; format: "png" | "jpg" }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    const u = URL.createObjectURL(new Blob([bytes as BlobPart], { type: format === "jpg" ? "image/jpeg" : "image/png" }));
    setUrl(u);
    return () => URL.revokeObjectURL(u);
  }, [bytes, format]);
  return url ? <img className="placement-image-preview" src={url} alt="" draggable={false} /> : null;
}
