import type { MouseEvent } from "react";
import { useReleasingImageRef } from "../viewer/releasingImage";

// A page's thumbnail button: pressed while the page is selected.
export function PageThumb(p: {
  className: string;
  page: number;
  selected: boolean;
  width: number;
  height: number;
  url: string | undefined;
  placeholder?: boolean;
  onClick?(e: MouseEvent): void;
}) {
  const releaseOnRemove = useReleasingImageRef();
  return (
    <button
      type="button"
      className={p.selected ? `${p.className} selected` : p.className}
      style={{ width: p.width, height: p.height }}
      aria-pressed={p.selected}
      aria-label={`Page ${p.page + 1}${p.selected ? ", selected" : ""}`}
      onClick={p.onClick}
    >
      {p.url ? <img ref={releaseOnRemove} src={p.url} alt="" decoding="async" draggable={false} /> : p.placeholder && <span className="pages-panel-placeholder" />}
    </button>
  );
}

// The height of a thumbnail of the given width for a page size.
export function thumbHeightFor(size: { width_pts: number; height_pts: number } | undefined, width: number): number {
  return size && size.width_pts > 0 ? Math.round((size.height_pts / size.width_pts) * width) : width;
}
