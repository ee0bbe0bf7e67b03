// The layer over a page in the Edit text mode: the editable areas of the
// page's text layout, the selected one, and the editor over it.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { MatchRect, TextLayout } from "../bridge/types";
import {
  cssFontFor,
  editTargetFor,
  normalizeEditText,
  regionBoxes,
  targetAt,
  type EditTarget,
  type EditTargetDetails,
  type OverflowExtent,
  type RegionBox,
} from "./targets";
import type { TextEditOp } from "./textEditFlow";

export interface TextEditLayerProps {
  docId: number;
  page: number;
  zoom: number;
  epoch: number;
  busy: boolean;
  extents: readonly OverflowExtent[];
  loadLayout(docId: number, page: number, epoch: number): Promise<TextLayout>;
  commit(op: TextEditOp): boolean;
  recognise(page: number): void;
  whiteout(): void;
}

type Phase =
  | { phase: "idle" }
  | { phase: "hover"; target: EditTarget }
  | { phase: "selected"; box: RegionBox }
  | { phase: "editing"; box: RegionBox; details: EditTargetDetails }
  | { phase: "applying"; rect: MatchRect };

const PAD = 2;

// Reads the editor's text: line breaks and blocks become line feeds.
function editorText(node: Node): string {
  let out = "";
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) out += child.textContent ?? "";
    else if (child.nodeName === "BR") out += "\n";
    else {
      if (out !== "" && !out.endsWith("\n")) out += "\n";
      out += editorText(child);
    }
  }
  return out;
}

export function TextEditLayer(p: TextEditLayerProps) {
  const [layout, setLayout] = useState<TextLayout | null>(null);
  const [state, setState] = useState<Phase>({ phase: "idle" });
  const editorRef = useRef<HTMLDivElement>(null);
  const scale = (96 / 72) * p.zoom;

  useEffect(() => {
    let live = true;
    setLayout(null);
    p.loadLayout(p.docId, p.page, p.epoch).then(
      (l) => live && setLayout(l),
      () => live && setLayout({ paragraphs: [] }),
    );
    return () => {
      live = false;
    };
  }, [p.docId, p.page, p.epoch, p.loadLayout]);

  // Rebuilt when the extents' values change, not on every new list.
  const extentsKey = JSON.stringify(p.extents);
  const boxes = useMemo(() => (layout ? regionBoxes(layout, p.extents) : []), [layout, extentsKey]);

  useEffect(() => {
    if (state.phase === "applying" && !p.busy) setState({ phase: "idle" });
  }, [p.busy, state.phase]);

  useEffect(() => {
    if (state.phase !== "editing" || !editorRef.current) return;
    const el = editorRef.current;
    el.textContent = state.details.text;
    el.focus();
    const range = document.createRange();
    range.selectNodeContents(el);
    range.collapse(false);
    const sel = window.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(range);
  }, [state]);

  const commitEditor = () => {
    if (state.phase !== "editing" || !editorRef.current) return;
    const d = state.details;
    const newText = normalizeEditText(editorText(editorRef.current));
    if (newText === d.text) {
      setState({ phase: "selected", box: state.box });
      return;
    }
    const op: TextEditOp = {
      kind: "text-edit",
      executor: "engine-text",
      page: p.page,
      region: { rect: d.rect, object_indices: d.objectIndices },
      newText,
      style: d.style,
      lineHeight: d.lineHeight,
    };
    if (p.commit(op)) setState({ phase: "applying", rect: d.rect });
  };

  // A mouse-down outside the editor commits it; outside a selection, deselects.
  useEffect(() => {
    if (state.phase !== "editing" && state.phase !== "selected" && state.phase !== "hover") return;
    const onDown = (e: globalThis.MouseEvent) => {
      const t = e.target as Element | null;
      if (e.button !== 0 || t?.closest(".format-panel-controls")) return;
      if (state.phase === "editing") {
        if (!editorRef.current?.contains(t)) commitEditor();
      } else if (!t?.closest(".text-edit-layer")) setState({ phase: "idle" });
    };
    window.addEventListener("mousedown", onDown, true);
    return () => window.removeEventListener("mousedown", onDown, true);
  });

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    if (!layout || p.busy || state.phase === "applying" || state.phase === "editing") return;
    const r = e.currentTarget.getBoundingClientRect();
    const x = (e.clientX - r.left) / scale;
    const y = (e.clientY - r.top) / scale;
    const hit = targetAt(layout, boxes, x, y);
    if (!hit) return setState({ phase: "idle" });
    if (!("key" in hit)) return setState({ phase: "hover", target: hit });
    const t = hit.target;
    if (t.kind === "refuse" || t.kind === "taint") return setState({ phase: "hover", target: t });
    if (state.phase === "selected" && state.box.key === hit.key) {
      const details = editTargetFor(t);
      setState(details.objectIndices.length > 0 ? { phase: "editing", box: hit, details } : state);
    } else setState({ phase: "selected", box: hit });
  };

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "Escape" && state.phase === "editing") {
      e.preventDefault();
      setState({ phase: "selected", box: state.box });
    } else if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      commitEditor();
    }
  };

  useEffect(() => {
    if (state.phase !== "selected" && state.phase !== "hover") return;
    const onEsc = (e: globalThis.KeyboardEvent) => e.key === "Escape" && setState({ phase: "idle" });
    window.addEventListener("keydown", onEsc);
    return () => window.removeEventListener("keydown", onEsc);
  }, [state.phase]);

  const place = (rect: MatchRect, pad: number) => ({
    left: rect.x_pts * scale - pad,
    top: rect.y_pts * scale - pad,
    width: rect.w_pts * scale + 2 * pad,
    height: rect.h_pts * scale + 2 * pad,
  });

  const chipAt = (rect: MatchRect | null) => ({
    left: Math.max(4, (rect?.x_pts ?? 0) * scale),
    top: Math.max(4, (rect?.y_pts ?? 0) * scale - 32),
  });

  const busy = p.busy || state.phase === "applying";
  const selectedKey = state.phase === "selected" || state.phase === "editing" ? state.box.key : null;
  return (
    <div className={busy ? "text-edit-layer text-edit-layer-busy" : "text-edit-layer"} data-page={p.page} onClick={onClick}>
      {!layout && <div className="text-edit-loading-veil" />}
      {boxes.map((b) => (
        <div
          key={b.key}
          className={`text-edit-box text-edit-box-${b.kind}${b.key === selectedKey ? " text-edit-box-selected" : ""}`}
          style={place(b.rect, PAD)}
        >
          {b.key === selectedKey &&
            (["nw", "ne", "sw", "se"] as const).map((c) => <span key={c} className={`text-edit-box-dot text-edit-box-dot-${c}`} />)}
        </div>
      ))}
      {state.phase === "hover" && state.target.kind === "refuse" && state.target.rect && (
        <div className="text-edit-refuse-chip" style={chipAt(state.target.rect)}>
          <button type="button" onClick={() => p.whiteout()}>
            Can't edit this text — white it out instead
          </button>
        </div>
      )}
      {state.phase === "hover" && state.target.kind === "refuse" && !state.target.rect && (
        <div className="text-edit-refuse-chip text-edit-scanned-chip" style={chipAt(null)}>
          <button type="button" className="text-edit-scanned-action" disabled={p.busy} onClick={() => p.recognise(p.page)}>
            Recognize text (OCR)
          </button>
          <span className="text-edit-scanned-divider" />
          <button type="button" className="text-edit-scanned-action" onClick={() => p.whiteout()}>
            White out instead
          </button>
        </div>
      )}
      {state.phase === "hover" && state.target.kind === "taint" && (
        <div className="text-edit-taint-chip" style={chipAt(state.target.rect)}>
          Shorten the edit above first
        </div>
      )}
      {state.phase === "editing" && (
        <div
          ref={editorRef}
          className="text-edit-editor"
          role="textbox"
          aria-label="Edit text"
          aria-multiline="true"
          contentEditable="plaintext-only"
          suppressContentEditableWarning
          spellCheck={false}
          onKeyDown={onKey}
          onClick={(e) => e.stopPropagation()}
          style={(() => {
            const f = cssFontFor(state.details.style, state.details.lineHeight, p.zoom);
            const r = place(state.details.rect, 0);
            return {
              left: r.left,
              top: r.top,
              width: r.width,
              minHeight: r.height,
              fontFamily: f.fontFamily,
              fontWeight: f.fontWeight,
              fontStyle: f.fontStyle,
              fontSize: f.fontSizePx,
              lineHeight: `${f.lineHeightPx}px`,
              textAlign: f.textAlign,
              color: f.color,
            };
          })()}
        />
      )}
      {state.phase === "applying" && (
        <>
          <div className="text-edit-busy-veil" />
          <div className="text-edit-outline" style={place(state.rect, 3)} />
        </>
      )}
    </div>
  );
}
