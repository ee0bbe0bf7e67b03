// The pages panel's own thumbnails: rendered in page order, at twice the
// display size, only for pages whose render epoch or size changed, a batch
// of pages per request drawn in parallel. A newer pass stops the older one.
// The store owns its object URLs.

import type { PageRender, PageWidth } from "../bridge/client";
import { pageRenderEpoch, type RenderEpochs } from "../document";
import { renderInBatches } from "../document/pageBatches";

export interface Thumb {
  url: string;
  epoch: number;
  size: number;
}

export type RenderFn = (docId: number, pages: PageWidth[]) => Promise<PageRender[]>;

// Pages per request and requests under way at once.
export const THUMB_BATCH = { size: 16, ahead: 2 };

export class PanelThumbnails {
  private docId: number | null = null;
  private thumbs = new Map<number, Thumb>();
  private pass = 0;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly render: RenderFn,
    private readonly log: (message: string, detail?: unknown) => void = (m, d) => console.error(m, d),
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  get size(): number {
    return this.thumbs.size;
  }

  get(page: number): Thumb | undefined {
    return this.thumbs.get(page);
  }

  // Pages without a thumbnail for their current epoch and this size.
  stalePages(pageCount: number, epochs: RenderEpochs, size: number): number[] {
    const out: number[] = [];
    for (let p = 0; p < pageCount; p++) {
      const t = this.thumbs.get(p);
      if (!t || t.epoch !== pageRenderEpoch(epochs, p) || t.size !== size) out.push(p);
    }
    return out;
  }

  // Starts a pass for the document's state; resolves when it ends or is stopped.
  async refresh(docId: number, pageCount: number, epochs: RenderEpochs, size: number): Promise<void> {
    if (this.docId !== docId) {
      this.releaseAll();
      this.docId = docId;
    }
    for (const p of [...this.thumbs.keys()]) if (p >= pageCount) this.forget(p);
    const stale = this.stalePages(pageCount, epochs, size);
    const pass = ++this.pass;
    for (const p of stale) this.forget(p);
    if (stale.length > 0) this.changed();
    const wanted = stale.map((page) => ({ pageIndex: page, widthPx: size * 2 }));
    const batches = renderInBatches((pages) => this.render(docId, pages), wanted, { ...THUMB_BATCH, release: this.revoke });
    let k = 0;
    try {
      for await (const rendered of batches) {
        const page = stale[k++];
        if (pass !== this.pass) {
          if ("url" in rendered) this.revoke(rendered.url);
          return;
        }
        if ("error" in rendered) {
          this.log("pages panel thumbnail render failed for page", { page, error: rendered.error });
          continue;
        }
        this.forget(page);
        this.thumbs.set(page, { url: rendered.url, epoch: pageRenderEpoch(epochs, page), size });
        this.changed();
      }
    } catch (e) {
      // The whole request failed (the document closed): the pass ends there.
      if (pass !== this.pass) return;
      this.log("pages panel thumbnail render failed for page", { page: stale[k], error: e });
    }
  }

  private forget(page: number): void {
    const t = this.thumbs.get(page);
    if (t) this.revoke(t.url);
    this.thumbs.delete(page);
  }

  // Stops any pass and releases every image (the panel went away).
  releaseAll(): void {
    this.pass++;
    for (const t of this.thumbs.values()) this.revoke(t.url);
    this.thumbs.clear();
    this.docId = null;
    this.changed();
  }
}
