// The areas a text edit's overflowing text covers, kept beside the edit and
// followed through later page ops; boxes under them stay locked.

import type { TextEditResult } from "../bridge/types";
import type { EditOp, OpOfKind } from "../document/ops";
import { pageAfterOp } from "../document/pageRemap";
import { overlaps, type OverflowExtent } from "./targets";

const SLACK = 0.05;

export function overflowExtents(op: OpOfKind<"text-edit">, result: Pick<TextEditResult, "overflow" | "written_height_pts" | "written_width_pts">): OverflowExtent[] {
  if (!result.overflow) return [];
  const r = op.region.rect;
  const out: OverflowExtent[] = [];
  const tall = result.written_height_pts - r.h_pts;
  if (tall > SLACK) out.push({ rect: { x_pts: r.x_pts, y_pts: r.y_pts + r.h_pts, w_pts: r.w_pts, h_pts: tall }, sourceRect: r });
  const wide = result.written_width_pts - r.w_pts;
  if (wide > SLACK) {
    const pad = 2 * op.style.size;
    const align = op.style.align ?? "left";
    if (align === "right") out.push({ rect: { x_pts: r.x_pts - wide - pad, y_pts: r.y_pts, w_pts: wide + pad, h_pts: r.h_pts }, sourceRect: r });
    else if (align === "center") {
      const w = wide / 2 + pad;
      out.push({ rect: { x_pts: r.x_pts - w, y_pts: r.y_pts, w_pts: w, h_pts: r.h_pts }, sourceRect: r });
      out.push({ rect: { x_pts: r.x_pts + r.w_pts, y_pts: r.y_pts, w_pts: w, h_pts: r.h_pts }, sourceRect: r });
    } else out.push({ rect: { x_pts: r.x_pts + r.w_pts, y_pts: r.y_pts, w_pts: wide + pad, h_pts: r.h_pts }, sourceRect: r });
  }
  return out;
}

export type PagedExtent = OverflowExtent & { page: number };

// The extents in force after the applied ops, by the extents each text edit
// recorded.
export function extentsInForce(applied: readonly EditOp[], recorded: WeakMap<object, OverflowExtent[]>): PagedExtent[] {
  let live: PagedExtent[] = [];
  for (const op of applied) {
    if (op.kind === "text-edit") {
      live = live.filter((e) => e.page !== op.page || !overlaps(e.sourceRect, op.region.rect));
      live.push(...(recorded.get(op) ?? []).map((e) => ({ ...e, page: op.page })));
    } else {
      live = live.flatMap((e) => {
        const page = pageAfterOp(e.page, op);
        return page === null ? [] : [{ ...e, page }];
      });
    }
  }
  return live;
}
