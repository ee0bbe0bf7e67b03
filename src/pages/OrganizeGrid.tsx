import "./pages.css";
import { RotateCw, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { renderPageLow } from "../bridge/client";
import type { DocInfo } from "../bridge/types";
import type { EditOp } from "../document/ops";
import { pageImageCache, pageImageKey, type PageImageCache } from "../document/pageImageCache";
import { positionAfter } from "./pageCommands";
import { PageThumb, thumbHeightFor } from "./PageThumb";
import { selectionAfterMoves } from "./reorder";
import { canDeletePages, clickSelection, emptySelection, sortedSelection, type PageSelection } from "./selection";

export const ORGANIZE_THUMB_PX = 240;
const CELL_WIDTH = 160;

export interface OrganizeGridProps {
  docInfo: DocInfo;
  epoch: number;
  busy: boolean;
  onRecordOps(ops: EditOp[]): Promise<unknown>;
  onDelete(pages: number[]): Promise<unknown>;
  onInsertFromFile(position: number): Promise<unknown>;
  onExtract(pages: number[]): Promise<unknown>;
  onDone(): void;
  cache?: PageImageCache;
  render?: (docId: number, pageIndex: number, widthPx: number) => Promise<string>;
  log?: (message: string, detail?: unknown) => void;
}

export function OrganizeGrid(props: OrganizeGridProps) {
  const { docInfo, epoch } = props;
  const n = docInfo.page_count;
  const cache = props.cache ?? pageImageCache;
  const render = props.render ?? renderPageLow;
  const log = props.log ?? ((m: string, d?: unknown) => console.error(m, d));
  const [sel, setSel] = useState<PageSelection>(emptySelection);
  const [urls, setUrls] = useState<ReadonlyMap<number, string>>(new Map());
  const [running, setRunning] = useState(false);
  const [dragOver, setDragOver] = useState<number | null>(null);
  const dragged = useRef<number | null>(null);
  const disabled = props.busy || running;

  useEffect(() => setSel(emptySelection), [docInfo.doc_id]);

  // Thumbnails through the shared page-image cache, one page at a time.
  useEffect(() => {
    let live = true;
    setUrls(new Map());
    void (async () => {
      for (let page = 0; page < n && live; page++) {
        const key = pageImageKey(docInfo.doc_id, page, ORGANIZE_THUMB_PX, epoch);
        let url = cache.get(key);
        if (!url) {
          const generation = cache.beginRequest(key);
          try {
            const rendered = await render(docInfo.doc_id, page, ORGANIZE_THUMB_PX);
            url = cache.set(key, rendered, generation) ? rendered : undefined;
          } catch (e) {
            log("organize grid thumbnail render failed for page", { page, error: e });
          }
        }
        if (url && live) {
          const shown = url;
          setUrls((m) => new Map(m).set(page, shown));
        }
      }
    })();
    return () => {
      live = false;
    };
    // A pass belongs to the document, its page count and epoch.
  }, [cache, docInfo.doc_id, n, epoch]);

  const act = async (task: () => Promise<unknown>) => {
    if (disabled) return;
    setRunning(true);
    try {
      await task();
    } finally {
      setRunning(false);
    }
  };

  const sorted = sortedSelection(sel, n);
  const deletable = canDeletePages(sorted, n);

  const onThumbClick = (e: MouseEvent, page: number) => {
    setSel((s) => clickSelection(s, page, { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey }));
  };

  const onDrop = (e: DragEvent, target: number) => {
    e.preventDefault();
    setDragOver(null);
    const from = dragged.current;
    dragged.current = null;
    if (from === null || from === target || disabled) return;
    const moves = [{ from, to: target }];
    setSel((s) => selectionAfterMoves(s, moves));
    void act(() => props.onRecordOps([{ kind: "movePage", from, to: target }]));
  };

  return (
    <div className="organize-view">
      <div className="organize-topbar">
        <h2>Organize pages</h2>
        <span className="organize-count">{n === 1 ? "1 page" : `${n} pages`}</span>
        <button type="button" disabled={disabled} onClick={() => void act(() => props.onInsertFromFile(positionAfter(sorted, n)))}>
          Insert from file…
        </button>
        <button type="button" onClick={props.onDone}>
          Done
        </button>
      </div>
      {sorted.length > 0 && (
        <div className="organize-actionbar" role="toolbar" aria-label="Page actions">
          <span>{sorted.length} selected</span>
          <button type="button" disabled={disabled} onClick={() => void act(() => props.onRecordOps(sorted.map((index): EditOp => ({ kind: "rotatePage", index, quarterTurns: 1 }))))}>
            Rotate
          </button>
          <button
            type="button"
            title={deletable ? "Delete selected pages" : "Cannot delete every page"}
            disabled={disabled || !deletable}
            onClick={() => {
              setSel(emptySelection);
              void act(() => props.onDelete(sorted));
            }}
          >
            Delete
          </button>
          <button type="button" disabled={disabled} onClick={() => void act(() => props.onExtract(sorted))}>
            Extract to new PDF…
          </button>
        </div>
      )}
      <div className="organize-grid">
        {docInfo.page_sizes.map((size, i) => {
          const selected = sel.selection.has(i);
          const h = thumbHeightFor(size, CELL_WIDTH);
          const url = urls.get(i);
          return (
            <div
              key={i}
              className={dragOver === i ? "organize-cell drag-over" : "organize-cell"}
              data-page-index={i}
              draggable={!disabled}
              onDragStart={(e) => {
                dragged.current = i;
                e.dataTransfer.effectAllowed = "move";
              }}
              onDragOver={(e) => {
                if (dragged.current === null) return;
                e.preventDefault();
                e.dataTransfer.dropEffect = "move";
                setDragOver(i);
              }}
              onDragLeave={() => setDragOver((d) => (d === i ? null : d))}
              onDragEnd={() => {
                dragged.current = null;
                setDragOver(null);
              }}
              onDrop={(e) => onDrop(e, i)}
            >
              <div className="organize-cell-toolbar">
                <button type="button" aria-label={`Rotate page ${i + 1}`} title="Rotate" disabled={disabled} onClick={() => void act(() => props.onRecordOps([{ kind: "rotatePage", index: i, quarterTurns: 1 }]))}>
                  <RotateCw size={14} aria-hidden />
                </button>
                <button
                  type="button"
                  aria-label={`Delete page ${i + 1}`}
                  title={n > 1 ? "Delete" : "Cannot delete every page"}
                  disabled={disabled || n <= 1}
                  onClick={() => {
                    setSel(emptySelection);
                    void act(() => props.onDelete([i]));
                  }}
                >
                  <Trash2 size={14} aria-hidden />
                </button>
              </div>
              <PageThumb className="organize-cell-thumb" page={i} selected={selected} width={CELL_WIDTH} height={h} url={url} onClick={(e) => onThumbClick(e, i)} />
              <div className="organize-cell-number">{i + 1}</div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
