import { ChevronLeft, ChevronRight, Minus, Plus } from "lucide-react";

export interface StatusBarProps {
  view: "document" | "organize";
  visiblePage: number; // 0-based
  pageCount: number;
  dirty: boolean;
  zoom: number;
  canZoomIn: boolean;
  canZoomOut: boolean;
  onPrevPage?(): void;
  onNextPage?(): void;
  onZoomIn?(): void;
  onZoomOut?(): void;
  onFitPage?(): void;
}

export function pageText(view: StatusBarProps["view"], visiblePage: number, pageCount: number): string {
  if (view === "organize") return `${pageCount} ${pageCount === 1 ? "page" : "pages"}`;
  return `Page ${Math.min(visiblePage + 1, pageCount)} of ${pageCount}`;
}

export function StatusBar(p: StatusBarProps) {
  const organize = p.view === "organize";
  return (
    <footer className="workspace-status" aria-label="Document status">
      <span className="status-page">{pageText(p.view, p.visiblePage, p.pageCount)}</span>
      <button
        type="button"
        aria-label="Previous page"
        disabled={organize || p.visiblePage <= 0 || !p.onPrevPage}
        onClick={p.onPrevPage}
      >
        <ChevronLeft size={14} aria-hidden="true" />
      </button>
      <button
        type="button"
        aria-label="Next page"
        disabled={organize || p.visiblePage >= p.pageCount - 1 || !p.onNextPage}
        onClick={p.onNextPage}
      >
        <ChevronRight size={14} aria-hidden="true" />
      </button>
      <span className="status-save-state">
        <span className={`status-dot${p.dirty ? " unsaved" : ""}`} aria-hidden="true" />
        {p.dirty ? "Unsaved changes" : "No pending changes"}
      </span>
      <span className="status-zoom">
        <button type="button" aria-label="Zoom out" disabled={organize || !p.canZoomOut || !p.onZoomOut} onClick={p.onZoomOut}>
          <Minus size={14} aria-hidden="true" />
        </button>
        <span className="status-zoom-value">{Math.round(p.zoom * 100)}%</span>
        <button type="button" aria-label="Zoom in" disabled={organize || !p.canZoomIn || !p.onZoomIn} onClick={p.onZoomIn}>
          <Plus size={14} aria-hidden="true" />
        </button>
        <button type="button" className="status-fit" disabled={organize || !p.onFitPage} onClick={p.onFitPage}>
          Fit page
        </button>
      </span>
    </footer>
  );
}
