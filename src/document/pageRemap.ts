// Where a page number lands after a page op: the recognised layer of an
// ocr-page op and the overflow of a text edit follow their page through later
// moves, inserts, deletes and replacements.

import type { EditOp } from "./ops";

// The page's index after `op`, or null when the op removed the page (or its
// new place can't be known).
export function pageAfterOp(page: number, op: EditOp): number | null {
  switch (op.kind) {
    case "deletePage":
      if (page === op.index) return null;
      return page > op.index ? page - 1 : page;
    case "movePage": {
      if (page === op.from) return op.to;
      let n = page;
      if (op.from < n) n -= 1;
      if (op.to <= n) n += 1;
      return n;
    }
    case "insertPages":
      if (page < op.at) return page;
      return op.indices ? page + op.indices.length : null;
    case "replacePages":
      if (page < op.at) return page;
      if (page < op.at + op.count) return null;
      return op.indices ? page + op.indices.length - op.count : null;
    default:
      return page;
  }
}

// The page's index after every op of `ops` in order, or null once removed.
export function pageAfterOps(page: number, ops: readonly EditOp[]): number | null {
  let n: number | null = page;
  for (const op of ops) {
    if (n === null) return null;
    n = pageAfterOp(n, op);
  }
  return n;
}
