// Per-page change counters: they decide which page thumbnails are drawn again.

export interface RenderEpochs {
  doc: number;
  pages: ReadonlyMap<number, number>;
}

export const initialRenderEpochs: RenderEpochs = { doc: 0, pages: new Map() };

// An edit op, or the pseudo-op {kind: "undoRedo"} that touches every page.
export type EpochOp = { kind: string } & Record<string, unknown>;

function touchedPages(op: EpochOp): number[] | null {
  if (op.kind === "rotatePage" && typeof op.index === "number") return [op.index];
  if (op.kind === "cropPages" && Array.isArray(op.indices) && op.indices.length > 0) return op.indices as number[];
  if (typeof op.page === "number") return [op.page];
  return null;
}

export function bumpRenderEpochs(epochs: RenderEpochs, ops: readonly EpochOp[] | readonly object[]): RenderEpochs {
  const touched: number[] = [];
  for (const op of ops as readonly EpochOp[]) {
    const pages = touchedPages(op);
    if (pages === null) return { doc: epochs.doc + 1, pages: new Map() };
    touched.push(...pages);
  }
  if (touched.length === 0) return epochs;
  const pages = new Map(epochs.pages);
  for (const p of touched) pages.set(p, (pages.get(p) ?? 0) + 1);
  return { doc: epochs.doc, pages };
}

export function pageRenderEpoch(epochs: RenderEpochs, pageIndex: number): number {
  return epochs.doc * 100000 + (epochs.pages.get(pageIndex) ?? 0);
}
