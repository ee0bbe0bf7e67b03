import "./pages.css";
import { RotateCcw, RotateCw, Trash2 } from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  type Ref,
} from "react";
import { useDraft } from "../chrome/draft";
import { renderPages } from "../bridge/client";
import type { DocInfo } from "../bridge/types";
import type { RenderEpochs } from "../document";
import type { EditOp } from "../document/ops";
import { descendingDeletes } from "./pageCommands";
import { PageThumb, thumbHeightFor } from "./PageThumb";
import { PanelThumbnails } from "./panelThumbnails";
import { autoScrollStep, insertionIndexAt, movedPastThreshold, planMoves, selectionAfterMoves } from "./reorder";
import { canDeletePages, clickSelection, emptySelection, selectAllPages, sortedSelection, type PageSelection } from "./selection";
import { readThumbSize, stepThumbSize, THUMB_SIZES, writeThumbSize, type ThumbSize } from "./thumbSize";
import { inRange, NO_CELLS, sameRange, thumbsNearView, type NearRange } from "./thumbsNearView";

// Cells within this distance of the panel's view (at least a view's height)
// show their thumbnail; the others keep it encoded in the store.
const NEAR_MARGIN_PX = 400;

export interface PagesPanelHandle {
  selectAll(): void;
  stepThumbSize(direction: 1 | -1): void;
  selection(): number[];
  // The insertion index for a point of the window (CSS pixels) inside the
  // panel, else null.
  insertionIndexAt(x: number, y: number): number | null;
  // Shows (or with null removes) the insertion line of an outside file drag.
  showExternalInsertion(index: number | null): void;
}

export interface PagesPanelProps {
  docInfo: DocInfo;
  activePage: number;
  captions: readonly string[] | null;
  renderEpochs: RenderEpochs;
  busy: boolean;
  onSelectPage(page: number): void;
  onRecordOps(ops: EditOp[]): unknown;
  onOpenMenu(x: number, y: number, pages: number[]): void;
  onInsertAt(position: number): void;
  confirmDelete(n: number): Promise<boolean>;
  onCut(pages: number[]): unknown;
  onCopy(pages: number[]): unknown;
  onPaste(pages: number[]): unknown;
  onThumbSizeChange?(size: ThumbSize): void;
  thumbnails?: PanelThumbnails;
  handle?: Ref<PagesPanelHandle>;
}

interface DragState {
  pointerId: number;
  startX: number;
  startY: number;
  active: boolean;
  dragged: number[];
  insertionIndex: number | null;
  x: number;
  y: number;
}

interface CellEvents {
  click(e: MouseEvent, page: number): void;
  contextMenu(e: MouseEvent, page: number | null): void;
  pointerDown(e: PointerEvent, page: number): void;
  pointerMove(e: PointerEvent): void;
  pointerEnd(e: PointerEvent, commit: boolean): void;
  rotate(quarterTurns: number): void;
  deleteSelection(): void;
  insertAt(position: number): void;
}

const GapButton = memo(function GapButton({ position, busy, on }: { position: number; busy: boolean; on: CellEvents }) {
  return (
    <button
      type="button"
      className="pages-panel-gap-btn"
      aria-label={`Insert at position ${position}`}
      disabled={busy}
      onClick={() => on.insertAt(position - 1)}
    />
  );
});

interface PanelCellProps {
  page: number;
  selected: boolean;
  url: string | undefined;
  width: number;
  height: number;
  label: string;
  busy: boolean;
  deletable: boolean;
  lineAbove: boolean;
  lineBelow: boolean;
  on: CellEvents;
}

const PanelCell = memo(function PanelCell(p: PanelCellProps) {
  const i = p.page;
  const { on } = p;
  return (
    <div className="pages-panel-cell-wrap">
      <div
        className="pages-panel-cell"
        data-page-index={i}
        onClick={(e) => on.click(e, i)}
        onContextMenu={(e) => on.contextMenu(e, i)}
        onPointerDown={(e) => on.pointerDown(e, i)}
        onPointerMove={on.pointerMove}
        onPointerUp={(e) => on.pointerEnd(e, true)}
        onPointerCancel={(e) => on.pointerEnd(e, false)}
      >
        {p.lineAbove && <div className="pages-panel-insertion-line" />}
        {p.lineBelow && <div className="pages-panel-insertion-line pages-panel-insertion-line--end" />}
        <PageThumb className="pages-panel-thumb" page={i} selected={p.selected} width={p.width} height={p.height} url={p.url} placeholder />
        {p.selected && (
          <div className="pages-panel-cell-actions">
            <button type="button" title="Rotate counter-clockwise" aria-label={`Rotate page ${i + 1} counter-clockwise`} disabled={p.busy} onClick={() => on.rotate(3)}>
              <RotateCcw size={14} aria-hidden />
            </button>
            <button type="button" title="Rotate clockwise" aria-label={`Rotate page ${i + 1} clockwise`} disabled={p.busy} onClick={() => on.rotate(1)}>
              <RotateCw size={14} aria-hidden />
            </button>
            <button
              type="button"
              aria-label="Delete selected pages"
              title={p.deletable ? "Delete selected pages" : "Cannot delete every page"}
              disabled={p.busy || !p.deletable}
              onClick={on.deleteSelection}
            >
              <Trash2 size={14} aria-hidden />
            </button>
          </div>
        )}
        <div className="pages-panel-cell-number">{p.label}</div>
      </div>
      <GapButton position={i + 2} busy={p.busy} on={on} />
    </div>
  );
});

export function PagesPanel(props: PagesPanelProps) {
  const { docInfo, activePage, captions, renderEpochs, busy } = props;
  const n = docInfo.page_count;
  const rootRef = useRef<HTMLDivElement | null>(null);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [sel, setSel] = useState<PageSelection>(emptySelection);
  const selRef = useRef(sel);
  selRef.current = sel;
  const [size, setSize] = useState<ThumbSize>(() => readThumbSize());
  const [drag, setDrag] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const suppressClick = useRef(false);
  const [externalInsertion, setExternalInsertion] = useState<number | null>(null);
  const [jumpText, setJumpText] = useDraft(String(activePage + 1));
  const ownStore = useMemo(() => (props.thumbnails ? null : new PanelThumbnails(renderPages)), [props.thumbnails]);
  const store = props.thumbnails ?? (ownStore as PanelThumbnails);
  const [, rerender] = useReducer((x: number) => x + 1, 0);

  const setSelection = useCallback((s: PageSelection) => {
    selRef.current = s;
    setSel(s);
  }, []);

  // A new document starts with nothing selected.
  useEffect(() => setSelection(emptySelection), [docInfo.doc_id, setSelection]);


  // The active page's cell comes into view, after the frame's own layout.
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const cell = rootRef.current?.querySelector(`.pages-panel-cell[data-page-index="${activePage}"]`);
      (cell as HTMLElement | null)?.scrollIntoView?.({ block: "nearest" });
    });
    return () => cancelAnimationFrame(frame);
  }, [activePage]);

  // The cells near the panel's view, measured before paint and after scrolling or resizing.
  const [near, setNear] = useState<NearRange>(NO_CELLS);
  const measureNear = useCallback(() => {
    const scroller = scrollRef.current;
    if (!scroller) return;
    const box = scroller.getBoundingClientRect();
    const cells = [...scroller.querySelectorAll(".pages-panel-cell")].map((c) => {
      const r = c.getBoundingClientRect();
      return { top: r.top - box.top, bottom: r.bottom - box.top };
    });
    const view = scroller.clientHeight;
    const next = thumbsNearView(cells, 0, view, Math.max(view, NEAR_MARGIN_PX));
    setNear((cur) => (sameRange(cur, next) ? cur : next));
  }, []);
  useLayoutEffect(measureNear, [measureNear, n, size, docInfo.page_sizes]);
  useEffect(() => {
    const scroller = scrollRef.current;
    if (!scroller) return;
    let frame = 0;
    const onScroll = () => {
      if (frame === 0)
        frame = requestAnimationFrame(() => {
          frame = 0;
          measureNear();
        });
    };
    scroller.addEventListener("scroll", onScroll, { passive: true });
    const resizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(onScroll);
    resizes?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", onScroll);
      resizes?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [measureNear]);

  useEffect(() => store.subscribe(rerender), [store]);
  useEffect(() => {
    void store.refresh(docInfo.doc_id, n, renderEpochs, size);
  }, [store, docInfo.doc_id, n, renderEpochs, size]);
  useEffect(() => () => store.releaseAll(), [store]);

  const sorted = sortedSelection(sel, n);
  const deletable = canDeletePages(sorted, n);

  const onSizeChange = props.onThumbSizeChange;
  const changeSize = useCallback(
    (s: ThumbSize) => {
      setSize(s);
      writeThumbSize(s);
      onSizeChange?.(s);
    },
    [onSizeChange],
  );

  const cellMiddles = useCallback((): number[] => {
    const cells = rootRef.current?.querySelectorAll(".pages-panel-cell") ?? [];
    return [...cells].map((c) => {
      const r = c.getBoundingClientRect();
      return r.top + r.height / 2;
    });
  }, []);

  useImperativeHandle(
    props.handle,
    () => ({
      selectAll: () => setSelection(selectAllPages(n)),
      stepThumbSize: (d) => changeSize(stepThumbSize(size, d)),
      selection: () => sortedSelection(selRef.current, n),
      insertionIndexAt: (x, y) => {
        const r = rootRef.current?.getBoundingClientRect();
        if (!r || x < r.left || x > r.right || y < r.top || y > r.bottom) return null;
        return insertionIndexAt(y, cellMiddles());
      },
      showExternalInsertion: setExternalInsertion,
    }),
    [n, size, changeSize, cellMiddles, setSelection],
  );

  const deleteSelection = async () => {
    const pages = sortedSelection(selRef.current, n);
    if (busy || !canDeletePages(pages, n)) return;
    if (pages.length > 1 && !(await props.confirmDelete(pages.length))) return;
    setSelection(emptySelection);
    props.onRecordOps(descendingDeletes(pages));
  };

  const rotateSelection = (quarterTurns: number) => {
    props.onRecordOps(sortedSelection(selRef.current, n).map((index): EditOp => ({ kind: "rotatePage", index, quarterTurns })));
  };

  const onCellClick = (e: MouseEvent, page: number) => {
    if (suppressClick.current) {
      suppressClick.current = false;
      return;
    }
    if ((e.target as Element).closest(".pages-panel-cell-actions")) return;
    const toggle = e.ctrlKey || e.metaKey;
    setSelection(clickSelection(selRef.current, page, { toggle, range: e.shiftKey }));
    if (!toggle && !e.shiftKey) props.onSelectPage(page);
  };

  const onContextMenu = (e: MouseEvent, page: number | null) => {
    e.preventDefault();
    e.stopPropagation();
    let pages = sortedSelection(selRef.current, n);
    if (page !== null && !selRef.current.selection.has(page)) {
      setSelection({ selection: new Set([page]), anchor: page });
      pages = [page];
    }
    props.onOpenMenu(e.clientX, e.clientY, pages);
  };

  const updateDrag = (d: DragState | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  const onPointerDown = (e: PointerEvent, page: number) => {
    if (e.button !== 0 || busy || (e.target as Element).closest(".pages-panel-cell-actions")) return;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    const s = selRef.current;
    const dragged = s.selection.has(page) ? sortedSelection(s, n) : [page];
    updateDrag({ pointerId: e.pointerId, startX: e.clientX, startY: e.clientY, active: false, dragged, insertionIndex: null, x: e.clientX, y: e.clientY });
  };

  const onPointerMove = (e: PointerEvent) => {
    const d = dragRef.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const active = d.active || movedPastThreshold(e.clientX - d.startX, e.clientY - d.startY);
    if (!active) return;
    const grid = scrollRef.current;
    if (grid) {
      const r = grid.getBoundingClientRect();
      const step = autoScrollStep(e.clientY, r.top, r.bottom);
      if (step !== 0) grid.scrollTop += step;
    }
    updateDrag({ ...d, active, insertionIndex: insertionIndexAt(e.clientY, cellMiddles()), x: e.clientX, y: e.clientY });
  };

  const endDrag = (e: PointerEvent, commit: boolean) => {
    const d = dragRef.current;
    if (!d || d.pointerId !== e.pointerId) return;
    updateDrag(null);
    if (!commit || !d.active) return;
    suppressClick.current = true;
    if (d.insertionIndex === null) return;
    const moves = planMoves(d.dragged, d.insertionIndex);
    if (moves.length === 0) return;
    setSelection(selectionAfterMoves(selRef.current, moves));
    props.onRecordOps(moves.map((m): EditOp => ({ kind: "movePage", from: m.from, to: m.to })));
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.target as Element).closest(".pages-panel-jump")) return;
    const mod = e.ctrlKey || e.metaKey;
    const plain = !mod && !e.altKey;
    const pages = sortedSelection(selRef.current, n);
    if (e.key === "Escape") {
      if (dragRef.current) updateDrag(null);
      else setSelection(emptySelection);
    } else if ((e.key === "ArrowUp" || e.key === "ArrowDown") && plain) {
      const from = selRef.current.anchor ?? activePage;
      const page = Math.max(0, Math.min(n - 1, from + (e.key === "ArrowUp" ? -1 : 1)));
      setSelection({ selection: new Set([page]), anchor: page });
      props.onSelectPage(page);
    } else if ((e.key === "Delete" || e.key === "Backspace") && plain) {
      void deleteSelection();
    } else if (mod && !e.altKey && e.key.toLowerCase() === "x" && !e.shiftKey) {
      if (pages.length === 0) return;
      setSelection(emptySelection);
      props.onCut(pages);
    } else if (mod && e.key.toLowerCase() === "c") {
      if (pages.length > 0) props.onCopy(pages);
    } else if (mod && e.key.toLowerCase() === "v") {
      props.onPaste(pages);
    } else if (mod && e.key.toLowerCase() === "a") {
      setSelection(selectAllPages(n));
    } else return;
    e.preventDefault();
  };

  const onJumpKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter") return;
    const text = jumpText.trim();
    if (!/^\d+$/.test(text)) return;
    const page = Number(text);
    if (page >= 1 && page <= n) props.onSelectPage(page - 1);
  };

  const insertionLine = drag?.active ? drag.insertionIndex : externalInsertion;
  const gap = (k: number) => <GapButton position={k} busy={busy} on={cellEvents} />;

  // The cells' handlers, stable across renders so unchanged cells are not drawn again.
  const latest = useRef<CellEvents>(null as unknown as CellEvents);
  latest.current = {
    click: onCellClick,
    contextMenu: onContextMenu,
    pointerDown: onPointerDown,
    pointerMove: onPointerMove,
    pointerEnd: endDrag,
    rotate: rotateSelection,
    deleteSelection: () => void deleteSelection(),
    insertAt: (k) => props.onInsertAt(k),
  };
  const cellEvents = useMemo<CellEvents>(
    () => ({
      click: (e, p) => latest.current.click(e, p),
      contextMenu: (e, p) => latest.current.contextMenu(e, p),
      pointerDown: (e, p) => latest.current.pointerDown(e, p),
      pointerMove: (e) => latest.current.pointerMove(e),
      pointerEnd: (e, commit) => latest.current.pointerEnd(e, commit),
      rotate: (q) => latest.current.rotate(q),
      deleteSelection: () => latest.current.deleteSelection(),
      insertAt: (k) => latest.current.insertAt(k),
    }),
    [],
  );

  return (
    <div
      ref={rootRef}
      className="pages-panel"
      tabIndex={0}
      data-thumb-size={size}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => onContextMenu(e, null)}
    >
      <div className="pages-panel-toolbar">
        <label className="pages-panel-jump">
          <span>Page</span>
          <input
            type="text"
            inputMode="numeric"
            aria-label="Jump to page"
            value={jumpText}
            onChange={(e) => setJumpText(e.target.value)}
            onKeyDown={onJumpKey}
          />
          <span>of {n}</span>
        </label>
      </div>
      <div className="pages-panel-scroll" ref={scrollRef}>
        <div className="pages-panel-grid">
          {gap(1)}
          {docInfo.page_sizes.map((pageSize, i) => (
            <PanelCell
              key={i}
              page={i}
              selected={sel.selection.has(i)}
              url={inRange(near, i) ? store.get(i)?.url : undefined}
              width={size}
              height={thumbHeightFor(pageSize, size)}
              label={captions?.[i] ?? String(i + 1)}
              busy={busy}
              deletable={deletable}
              lineAbove={insertionLine === i}
              lineBelow={insertionLine === n && i === n - 1}
              on={cellEvents}
            />
          ))}
        </div>
      </div>
      <label className="pages-panel-size">
        <span>Size</span>
        <input
          type="range"
          className="pages-panel-size-slider"
          aria-label="Thumbnail size"
          min={0}
          max={THUMB_SIZES.length - 1}
          step={1}
          value={THUMB_SIZES.indexOf(size)}
          onChange={(e) => changeSize(THUMB_SIZES[Number(e.target.value)] ?? size)}
        />
      </label>
      {drag?.active && (
        <div className="pages-panel-drag-ghost" style={{ left: drag.x + 8, top: drag.y + 8 }}>
          {drag.dragged.slice(0, 3).map((p, k) => {
            const t = store.get(p);
            return (
              <div key={p} className="pages-panel-drag-ghost-page" style={{ transform: `translate(${k * 4}px, ${k * 4}px)` }}>
                {t && <img src={t.url} alt="" draggable={false} />}
              </div>
            );
          })}
          {drag.dragged.length > 1 && <span className="pages-panel-drag-ghost-badge">{drag.dragged.length}</span>}
        </div>
      )}
    </div>
  );
}
