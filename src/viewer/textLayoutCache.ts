// One text-layout request per document, page and epoch; only the latest epoch
// of a page is held. A failed request is forgotten so the next call asks again.

import { getTextLayout } from "../bridge/client";
import type { TextLayout } from "../bridge/types";

type Fetch = (docId: number, pageIndex: number, epoch: number) => Promise<TextLayout>;

const layouts = new Map<string, Promise<TextLayout>>();
// "doc:page" → the epoch held for that page
const heldEpochs = new Map<string, number>();
let fetchLayout: Fetch = getTextLayout;

// Tests swap the fetch; null restores the bridge.
export function setTextLayoutFetch(f: Fetch | null): void {
  fetchLayout = f ?? getTextLayout;
  layouts.clear();
  heldEpochs.clear();
}

export function cachedTextLayout(docId: number, pageIndex: number, epoch: number): Promise<TextLayout> {
  const pageKey = `${docId}:${pageIndex}`;
  const key = `${pageKey}:${epoch}`;
  const held = layouts.get(key);
  if (held) return held;
  const previous = heldEpochs.get(pageKey);
  if (previous !== undefined) layouts.delete(`${pageKey}:${previous}`);
  const request = fetchLayout(docId, pageIndex, epoch);
  layouts.set(key, request);
  heldEpochs.set(pageKey, epoch);
  request.catch(() => {
    if (layouts.get(key) === request) {
      layouts.delete(key);
      heldEpochs.delete(pageKey);
    }
  });
  return request;
}

export function purgeTextLayouts(docId: number): void {
  const prefix = `${docId}:`;
  for (const key of [...layouts.keys()]) if (key.startsWith(prefix)) layouts.delete(key);
  for (const key of [...heldEpochs.keys()]) if (key.startsWith(prefix)) heldEpochs.delete(key);
}
