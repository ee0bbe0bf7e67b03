// The layer over a page in the Edit text mode: the editable areas of the
// page's text layout, the selected one, and the editor over it.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { EditStyle, MatchRect, TextLayout } from "../bridge/types";
import {
  cssFontFor,
  editTargetFor,
  normalizeEditText,
  regionBoxes,
  reselectBox,
  sameStyle,
  contains,
  writtenRegionBox,
  isJoined,
  targetAt,
  type EditTarget,
  type EditTargetDetails,
  type OverflowExtent,
  type RegionBox,
} from "./targets";
import { textEditOpFor, type CommitContext, type EditorClose, type EditorDraft, type OpenEditor, type TextEditOp } from "./textEditFlow";
import { turnedRectToCss } from "../viewer/geometry";

export interface TextEditLayerProps {
  docId: number;
  page: number;
  zoom: number;
  epoch: number;
  busy: boolean;
  extents: readonly OverflowExtent[];
  loadLayout(docId: number, page: number, epoch: number): Promise<TextLayout>;
  // Where "Font substituted" shows on this page, if anywhere.
  substituted: MatchRect | null;
  // The format panel's style for the open editor.
  styleOverride: EditStyle | null;
  // Select the text at this place once the layout of `epoch` is in.
  // `text`: what the edit wrote there, selected whole however the new layout splits it.
  reselect: { rect: MatchRect; token: number; epoch: number; retry?: { text: string }; text?: string } | null;
  commit(op: TextEditOp, ctx: CommitContext): boolean;
  recognise(page: number): void;
  // The Whiteout tool, with a box over the refused text when there is one.
  whiteout(rect: MatchRect | null): void;
  blankLines(): void;
  activeRegionChanged(page: number, region: { phase: "selected" | "editing"; target: EditTargetDetails } | null): void;
  reselectHandled(token: number): void;
  // The open editor, handed in while it is open; its text changed. `why`:
  // the user cancelled it (Escape) or it was discarded, its text was
  // committed, or it went away with the layer (its text is kept).
  editorOpened?(editor: OpenEditor): void;
  editorClosed?(editor: OpenEditor, why: EditorClose): void;
  editorInput?(): void;
}

type Phase =
  | { phase: "idle" }
  // `at`: the clicked point in points (the chip of a page without text sits above it).
  | { phase: "hover"; target: EditTarget; at?: { x: number; y: number } }
  | { phase: "selected"; box: RegionBox }
  // `typed`: the text the editor opens with when it is not the target's own
  // (an edit that was refused).
  | { phase: "editing"; box: RegionBox; details: EditTargetDetails; typed?: string }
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
  // The layout with the epoch it was read at.
  const [loaded, setLoaded] = useState<{ epoch: number; layout: TextLayout } | null>(null);
  const layout = loaded?.epoch === p.epoch ? loaded.layout : null;
  const [state, setState] = useState<Phase>({ phase: "idle" });
  const editorRef = useRef<HTMLDivElement>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const blankLinesSeen = useRef(false);
  const reported = useRef(false);
  // Why the open editor closes, set just before it does; unset: the layer went away.
  const closing = useRef<EditorClose | null>(null);
  const scale = (96 / 72) * p.zoom;

  useEffect(() => {
    let live = true;
    const epoch = p.epoch;
    p.loadLayout(p.docId, p.page, epoch).then(
      (l) => live && setLoaded({ epoch, layout: l }),
      () => live && setLoaded({ epoch, layout: { paragraphs: [] } }),
    );
    return () => {
      live = false;
    };
  }, [p.docId, p.page, p.epoch, p.loadLayout]);

  // A new layout ends a selection made on the old one.
  useEffect(() => {
    setState((s) => (s.phase === "selected" || s.phase === "hover" ? { phase: "idle" } : s));
  }, [layout]);

  // Rebuilt when the extents' values change, not on every new list.
  const extentsKey = JSON.stringify(p.extents);
  const boxes = useMemo(() => (layout ? regionBoxes(layout, p.extents) : []), [layout, extentsKey]);

  useEffect(() => {
    if (state.phase === "applying" && !p.busy) setState({ phase: "idle" });
  }, [p.busy, state.phase]);

  // The selected or edited region, for the format panel.
  const selectedTarget = useMemo(
    () => (state.phase === "selected" && (state.box.target.kind === "paragraph" || state.box.target.kind === "line") ? editTargetFor(state.box.target, layout?.quarter_turns) : null),
    [state],
  );
  useEffect(() => {
    if (state.phase === "selected" && selectedTarget) {
      reported.current = true;
      p.activeRegionChanged(p.page, { phase: "selected", target: selectedTarget });
    } else if (state.phase === "editing") {
      reported.current = true;
      p.activeRegionChanged(p.page, { phase: "editing", target: state.details });
    } else if (state.phase !== "applying" && reported.current) {
      reported.current = false;
      p.activeRegionChanged(p.page, null);
    }
  }, [state, selectedTarget]);

  // After an edit: select the text now at the edited place.
  const reselect = p.reselect;
  useEffect(() => {
    if (!reselect) return;
    if (reselect.epoch < p.epoch) return p.reselectHandled(reselect.token);
    if (reselect.epoch !== p.epoch || !layout || state.phase !== "idle") return;
    const written = !reselect.retry && reselect.text !== undefined ? writtenRegionBox(layout, boxes, reselect.rect, reselect.text) : null;
    const box = written ?? reselectBox(layout, boxes, reselect.rect);
    const details = box && reselect.retry && (box.target.kind === "paragraph" || box.target.kind === "line") ? editTargetFor(box.target, layout.quarter_turns) : null;
    if (box && details && details.objectIndices.length > 0) setState({ phase: "editing", box, details, typed: reselect.retry!.text });
    else if (box) setState({ phase: "selected", box });
    else p.activeRegionChanged(p.page, null);
    p.reselectHandled(reselect.token);
  }, [reselect, p.epoch, layout, boxes, state.phase]);

  useEffect(() => {
    if (state.phase !== "editing" || !editorRef.current) return;
    const el = editorRef.current;
    el.textContent = state.typed ?? state.details.text;
    el.focus();
    const range = document.createRange();
    range.selectNodeContents(el);
    range.collapse(false);
    const sel = window.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(range);
  }, [state]);

  // The edit the editor's text and style make, when they differ from the
  // target's. Read from the element itself, which keeps its text after the
  // layer has gone.
  const draftOf = (el: HTMLElement | null): EditorDraft | null => {
    if (state.phase !== "editing" || !el) return null;
    const d = state.details;
    const newText = normalizeEditText(editorText(el));
    const style = p.styleOverride ?? d.style;
    if (newText === d.text && sameStyle(style, d.style)) return null;
    return { op: textEditOpFor(p.page, d, newText, style), ctx: { preEditFontFamilyKey: d.fontFamilyKey, quarter: d.quarter } };
  };

  // False when a changed text was not taken.
  const commitEditor = (): boolean => {
    if (state.phase !== "editing" || !editorRef.current) return true;
    const d = state.details;
    const draft = draftOf(editorRef.current);
    closing.current = "commit";
    if (!draft) {
      setState({ phase: "selected", box: state.box });
      return true;
    }
    if (!p.commit(draft.op, draft.ctx)) {
      closing.current = null;
      return false;
    }
    setState({ phase: "applying", rect: d.rect });
    return true;
  };

  const cancelEditor = () => {
    if (state.phase !== "editing") return;
    closing.current = "cancel";
    setState({ phase: "selected", box: state.box });
  };

  // The open editor for a save: what it holds now, committed on request.
  const live = useRef({ draftOf, commitEditor, cancelEditor });
  live.current = { draftOf, commitEditor, cancelEditor };
  const editing = state.phase === "editing" ? state : null;
  useEffect(() => {
    if (!editing) return;
    const el = editorRef.current;
    closing.current = null;
    const handle: OpenEditor = {
      docId: p.docId,
      page: p.page,
      rect: editing.details.rect,
      draft: () => live.current.draftOf(el),
      commit: () => live.current.commitEditor(),
      discard: () => live.current.cancelEditor(),
    };
    p.editorOpened?.(handle);
    return () => p.editorClosed?.(handle, closing.current ?? "away");
  }, [editing]);

  const onInput = () => {
    p.editorInput?.();
    if (blankLinesSeen.current || !editorRef.current) return;
    if (/\n[ \t]*\n/.test(editorText(editorRef.current))) {
      blankLinesSeen.current = true;
      p.blankLines();
    }
  };

  // A mouse-down outside the editor commits it; outside a selection, deselects.
  useEffect(() => {
    if (state.phase !== "editing" && state.phase !== "selected" && state.phase !== "hover") return;
    const onDown = (e: globalThis.MouseEvent) => {
      const t = e.target as Element | null;
      if (e.button !== 0 || t?.closest(".format-panel-controls")) return;
      if (state.phase === "editing") {
        if (!editorRef.current?.contains(t)) commitEditor();
      } else if (!rootRef.current?.contains(t)) setState({ phase: "idle" });
    };
    window.addEventListener("mousedown", onDown, true);
    return () => window.removeEventListener("mousedown", onDown, true);
  });

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    if (!layout || p.busy || state.phase === "applying" || state.phase === "editing") return;
    const r = e.currentTarget.getBoundingClientRect();
    const x = (e.clientX - r.left) / scale;
    const y = (e.clientY - r.top) / scale;
    // A region selected whole after an edit opens whole.
    if (state.phase === "selected" && isJoined(state.box) && contains(state.box.rect, x, y) && state.box.target.kind === "paragraph") {
      const details = editTargetFor(state.box.target, layout.quarter_turns);
      if (details.objectIndices.length > 0) setState({ phase: "editing", box: state.box, details });
      return;
    }
    const hit = targetAt(layout, boxes, x, y);
    if (!hit) return setState({ phase: "idle" });
    if (!("key" in hit)) return setState({ phase: "hover", target: hit, at: { x, y } });
    const t = hit.target;
    if (t.kind === "refuse" || t.kind === "taint") return setState({ phase: "hover", target: t });
    if (state.phase === "selected" && state.box.key === hit.key) {
      const details = editTargetFor(t, layout.quarter_turns);
      setState(details.objectIndices.length > 0 ? { phase: "editing", box: hit, details } : state);
    } else setState({ phase: "selected", box: hit });
  };

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "Escape" && state.phase === "editing" && !e.defaultPrevented) {
      e.preventDefault();
      cancelEditor();
    } else if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      commitEditor();
    }
  };

  useEffect(() => {
    if (state.phase !== "selected" && state.phase !== "hover") return;
    // An Escape the editor has handled (back to the selection) ends nothing more.
    const onEsc = (e: globalThis.KeyboardEvent) => e.key === "Escape" && !e.defaultPrevented && setState({ phase: "idle" });
    window.addEventListener("keydown", onEsc);
    return () => window.removeEventListener("keydown", onEsc);
  }, [state.phase]);

  const place = (rect: MatchRect, pad: number) => ({
    left: rect.x_pts * scale - pad,
    top: rect.y_pts * scale - pad,
    width: rect.w_pts * scale + 2 * pad,
    height: rect.h_pts * scale + 2 * pad,
  });

  const chipAt = (rect: MatchRect | { x_pts: number; y_pts: number }) => ({
    left: Math.max(4, rect.x_pts * scale),
    top: Math.max(4, rect.y_pts * scale - 32),
  });
  const clicked = state.phase === "hover" && state.at ? { x_pts: state.at.x, y_pts: state.at.y } : { x_pts: 0, y_pts: 0 };

  const refusedRect = state.phase === "hover" && state.target.kind === "refuse" ? state.target.rect : null;
  const busy = p.busy || state.phase === "applying";
  const selectedKey = state.phase === "selected" || state.phase === "editing" ? state.box.key : null;
  // A region joined from several boxes is drawn over them.
  const joined = (state.phase === "selected" || state.phase === "editing") && isJoined(state.box) ? state.box : null;
  const shownBoxes = joined ? [...boxes, joined] : boxes;
  return (
    <div ref={rootRef} className={busy ? "text-edit-layer text-edit-layer-busy" : "text-edit-layer"} data-page={p.page} onClick={onClick}>
      {!layout && <div className="text-edit-loading-veil" />}
      {shownBoxes.map((b) => (
        <div
          key={b.key}
          className={`text-edit-box text-edit-box-${b.kind}${b.key === selectedKey ? " text-edit-box-selected" : ""}`}
          style={place(b.rect, PAD)}
        >
          {b.key === selectedKey &&
            (["nw", "ne", "sw", "se"] as const).map((c) => <span key={c} className={`text-edit-box-dot text-edit-box-dot-${c}`} />)}
        </div>
      ))}
      {refusedRect && (
        <div className="text-edit-refuse-chip" style={chipAt(refusedRect)}>
          <button type="button" onClick={() => p.whiteout(refusedRect)}>
            Can't edit this text — white it out instead
          </button>
        </div>
      )}
      {state.phase === "hover" && state.target.kind === "refuse" && !state.target.rect && (
        <div className="text-edit-refuse-chip text-edit-scanned-chip" style={chipAt(clicked)}>
          <button type="button" className="text-edit-scanned-action" disabled={p.busy} onClick={() => p.recognise(p.page)}>
            Recognize text (OCR)
          </button>
          <span className="text-edit-scanned-divider" />
          <button type="button" className="text-edit-scanned-action" onClick={() => p.whiteout(null)}>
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
          onInput={onInput}
          onClick={(e) => e.stopPropagation()}
          style={(() => {
            const f = cssFontFor(p.styleOverride ?? state.details.style, state.details.lineHeight, p.zoom);
            // Turned as the page shows the text: it types along the lines.
            const r = turnedRectToCss(state.details.rect, layout?.quarter_turns ?? 0, p.zoom);
            return {
              left: r.left,
              top: r.top,
              width: r.width,
              minHeight: r.height,
              transform: r.transform,
              transformOrigin: r.transform ? "0 0" : undefined,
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
      {p.substituted && (
        <div className="text-edit-substituted-chip" role="status" style={{ left: Math.max(4, p.substituted.x_pts * scale), top: Math.max(4, p.substituted.y_pts * scale - 28) }}>
          Font substituted
        </div>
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
