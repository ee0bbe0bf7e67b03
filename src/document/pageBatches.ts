// Many page renders as a few batch requests: pages are handed out one at a
// time in the order asked, while the next batches are already being drawn.

import type { PageRender, PageWidth } from "../bridge/client";

export type BatchRenderFn = (pages: PageWidth[]) => Promise<PageRender[]>;

export interface BatchOptions {
  // Pages per request.
  size: number;
  // Requests under way at once (at least 1).
  ahead: number;
  // Releases an image that is not handed out (the run stopped early).
  release?: (url: string) => void;
}

function releaseAll(renders: PageRender[], release: (url: string) => void): void {
  for (const r of renders) if ("url" in r) release(r.url);
}

// Yields each page's render in order. A batch request that rejects throws
// from the iteration at its first page. Stopping early (break, return or a
// throw in the loop) releases every image rendered and not yet handed out,
// including those of batches still under way when they arrive.
export async function* renderInBatches(
  render: BatchRenderFn,
  pages: PageWidth[],
  { size, ahead, release = (url) => URL.revokeObjectURL(url) }: BatchOptions,
): AsyncGenerator<PageRender, void, undefined> {
  const step = Math.max(1, Math.floor(size));
  const requests: Promise<PageRender[]>[] = [];
  let asked = 0;
  const askNext = () => {
    if (asked >= pages.length) return;
    const batch = render(pages.slice(asked, asked + step));
    batch.catch(() => {});
    requests.push(batch);
    asked += step;
  };
  for (let k = 0; k < Math.max(1, ahead); k++) askNext();

  let taken = 0;
  let held: PageRender[] = [];
  try {
    while (taken < requests.length) {
      held = await requests[taken++];
      askNext();
      while (held.length > 0) yield held.shift()!;
    }
  } finally {
    releaseAll(held, release);
    for (const later of requests.slice(taken)) later.then((renders) => releaseAll(renders, release), () => {});
  }
}
