// The print window's query: which document, which pages, at which sizes.

import { parsePageRange } from "../bridge/pageRange";

export interface PageSize {
  width: number;
  height: number;
}

export interface PrintJob {
  docId: number;
  pageCount: number;
  // 0-based page indices, or null for every page.
  range: number[] | null;
  sizes: PageSize[];
}

const positive = (n: number) => Number.isFinite(n) && n > 0;

// The job the query describes, or null when it is not a valid one.
export function readPrintJob(query: string): PrintJob | null {
  const params = new URLSearchParams(query);
  const doc = params.get("doc");
  if (doc === null) return null;
  const docId = Number(doc);
  const pageCount = Number(params.get("pages") ?? "");
  if (!Number.isInteger(docId) || docId < 0 || !Number.isInteger(pageCount) || pageCount <= 0) return null;
  const pieces = (params.get("sizes") ?? "").split(",");
  if (pieces.length !== pageCount) return null;
  const sizes: PageSize[] = [];
  for (const piece of pieces) {
    const parts = piece.split("x");
    if (parts.length !== 2) return null;
    const [width, height] = parts.map(Number);
    if (!positive(width) || !positive(height)) return null;
    sizes.push({ width, height });
  }
  const rangeText = params.get("range");
  const range = rangeText === null ? null : parsePageRange(rangeText, pageCount);
  return { docId, pageCount, range, sizes };
}
