// Moving pages by dragging: the moves that put a set of pages at an
// insertion point, and where indices end up after a move.

import type { PageSelection } from "./selection";

export interface PageMove {
  from: number;
  to: number;
}

// The pointer must travel this far before a press becomes a drag.
export const DRAG_THRESHOLD_PX = 4;
const AUTOSCROLL_EDGE_PX = 32;
const AUTOSCROLL_MAX_STEP_PX = 12;

export function positionAfterMove(i: number, move: PageMove): number {
  if (i === move.from) return move.to;
  const r = i < move.from ? i : i - 1;
  return r < move.to ? r : r + 1;
}

export function applyMoves<T>(order: readonly T[], moves: readonly PageMove[]): T[] {
  const out = [...order];
  for (const m of moves) {
    const [item] = out.splice(m.from, 1);
    out.splice(m.to, 0, item);
  }
  return out;
}

// The moves, in order, that bring the dragged pages together before the
// insertion index (positions before any move); none when nothing would change.
export function planMoves(dragged: readonly number[], insertionIndex: number): PageMove[] {
  const pages = [...new Set(dragged)].sort((a, b) => a - b);
  const positions = [...pages];
  const moves: PageMove[] = [];
  let s = insertionIndex;
  for (let k = 0; k < positions.length; k++) {
    const f = positions[k];
    const p = f < s ? s - 1 : s;
    if (f !== p) {
      const move = { from: f, to: p };
      moves.push(move);
      for (let j = k + 1; j < positions.length; j++) positions[j] = positionAfterMove(positions[j], move);
    }
    s = p + 1;
  }
  if (moves.length === 0) return moves;
  const n = Math.max(insertionIndex, ...pages.map((p) => p + 1));
  const identity = Array.from({ length: n }, (_, i) => i);
  return applyMoves(identity, moves).every((v, i) => v === i) ? [] : moves;
}

export function selectionAfterMoves(s: PageSelection, moves: readonly PageMove[]): PageSelection {
  const map = (i: number) => moves.reduce((pos, m) => positionAfterMove(pos, m), i);
  return { selection: new Set([...s.selection].map(map)), anchor: s.anchor === null ? null : map(s.anchor) };
}

// The index of the first cell whose vertical middle lies below the pointer,
// or the cell count when none does.
export function insertionIndexAt(pointerY: number, cellMiddles: readonly number[]): number {
  const i = cellMiddles.findIndex((m) => m > pointerY);
  return i === -1 ? cellMiddles.length : i;
}

// Pixels to scroll the grid for a pointer near its top or bottom edge
// (negative: up), 0 elsewhere.
export function autoScrollStep(pointerY: number, top: number, bottom: number): number {
  const step = (distance: number) => Math.max(1, Math.round(((AUTOSCROLL_EDGE_PX - distance) / AUTOSCROLL_EDGE_PX) * AUTOSCROLL_MAX_STEP_PX));
  const fromTop = pointerY - top;
  const fromBottom = bottom - pointerY;
  if (fromTop < AUTOSCROLL_EDGE_PX) return -step(Math.max(0, fromTop));
  if (fromBottom < AUTOSCROLL_EDGE_PX) return step(Math.max(0, fromBottom));
  return 0;
}

export function movedPastThreshold(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) > DRAG_THRESHOLD_PX;
}
