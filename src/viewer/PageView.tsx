import { memo, useEffect, useRef, useState, type ReactNode } from "react";
import type { PageMatch, PageSize } from "../bridge/types";
import { pageCssSize, pageRasterWidth, rectToCss } from "./geometry";
import { firstPictures } from "../document/firstPicture";
import { pageImageKey } from "../document/pageImageCache";
import { useReleasingImageRef } from "./releasingImage";
import { useViewerServices } from "./services";
import { TextSelectionLayer, type TextLayerMode } from "./TextSelectionLayer";

export interface PageViewProps {
  docId: number;
  pageIndex: number;
  size: PageSize;
  // The live zoom lays the page out; images are asked at the committed zoom.
  layoutZoom: number;
  committedZoom: number;
  epoch: number;
  near: boolean;
  // Whether the view rests; a near page builds its text layer only then.
  resting?: boolean;
  hits: readonly PageMatch[] | undefined;
  // Index within this page of the active hit, or -1.
  activeHit: number;
  textLayer: TextLayerMode;
  overlays?: ReactNode;
  register(pageIndex: number, el: HTMLElement | null): void;
  // Distance from the visible area, for the render order.
  distance(el: HTMLElement): number;
  // Whether the view has rested a while (a picture drawn then fades in).
  still?(): boolean;
}

export const PageView = memo(function PageView(p: PageViewProps) {
  const services = useViewerServices();
  const ref = useRef<HTMLDivElement | null>(null);
  // `fresh`: drawn for this showing while the view rests (it fades in); a
  // picture shown again from the cache, or drawn while the view moves,
  // appears at once, with no layer or repaints for a fade.
  const [shown, setShown] = useState<{ key: string; url: string; fresh: boolean } | null>(null);
  const url = shown?.url ?? null;
  const layout = pageCssSize(p.size, p.layoutZoom);
  const widthPx = pageRasterWidth(p.size, p.committedZoom);
  const { register, pageIndex, docId, epoch, near, distance, still } = p;
  // The text layer is built once the page is near a resting view and then
  // kept while the page is laid out, so scrolling past builds none and a
  // selection on a page kept laid out stays.
  const [withText, setWithText] = useState(false);
  const wantText = near && p.resting !== false && p.textLayer !== "hidden";
  if (wantText && !withText) setWithText(true);

  useEffect(() => {
    register(pageIndex, ref.current);
    return () => register(pageIndex, null);
  }, [register, pageIndex]);

  useEffect(() => {
    if (!near) return;
    const { cache, scheduler } = services;
    const key = pageImageKey(docId, pageIndex, widthPx, epoch);
    const cached = cache.get(key);
    if (cached) {
      setShown({ key, url: cached, fresh: false });
      return;
    }
    let wanted = true;
    const withdraw = scheduler.enqueue({
      priority: () => (ref.current ? distance(ref.current) : Infinity),
      run: async () => {
        const again = cache.get(key);
        if (again) {
          if (wanted) setShown({ key, url: again, fresh: false });
          return;
        }
        const generation = cache.beginRequest(key);
        try {
          const rendered = await services.renderPage(docId, pageIndex, widthPx);
          if (cache.set(key, rendered, generation) && wanted) setShown({ key, url: rendered, fresh: still?.() ?? true });
        } catch (e) {
          services.log("page render failed", { page: pageIndex, error: e });
        }
      },
    });
    return () => {
      wanted = false;
      withdraw();
    };
  }, [services, near, docId, pageIndex, widthPx, epoch, distance, still]);

  const releaseOnRemove = useReleasingImageRef();

  // A page away from the visible area lets its decoded image go at once; the
  // cache keeps the encoded picture for when the page comes near again.
  useEffect(() => {
    if (!near && shown) setShown(null);
  }, [near, shown]);

  return (
    <div
      ref={ref}
      className="page"
      data-page-index={pageIndex}
      style={{ width: layout.width, height: layout.height }}
    >
      {url && <img ref={releaseOnRemove} className={shown?.fresh ? "page-image page-image--fresh" : "page-image"} src={url} alt="" decoding="async" draggable={false} onLoad={() => firstPictures.shownFor(docId)} />}
      {withText && p.textLayer !== "hidden" && (
        <TextSelectionLayer
          docId={docId}
          pageIndex={pageIndex}
          epoch={epoch}
          zoom={p.layoutZoom}
          passive={p.textLayer === "passive"}
        />
      )}
      {p.hits?.map((hit, i) =>
        hit.rects.map((r, k) => {
          const b = rectToCss(r, p.layoutZoom);
          return (
            <div
              key={`${i}:${k}`}
              className={i === p.activeHit ? "search-highlight active" : "search-highlight"}
              style={{ left: b.left, top: b.top, width: b.width, height: b.height }}
            />
          );
        }),
      )}
      {p.overlays}
    </div>
  );
});
