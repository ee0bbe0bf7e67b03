// The areas a text edit's overflowing text covers, kept beside the edit and
// followed through later page ops; boxes under them stay locked.

import type { MatchRect, TextEditResult } from "../bridge/types";
import type { EditOp, OpOfKind } from "../document/ops";
import { pageAfterOp } from "../document/pageRemap";
import { overlaps, type OverflowExtent } from "./targets";

const SLACK = 0.05;

// The region's width along its text and height across it: the sizes the
// engine's written width and height compare with on a page that shows the
// text turned by `quarter` quarter turns.
export function sizeAlongText(r: MatchRect, quarter = 0): { w: number; h: number } {
  return quarter % 2 ? { w: r.h_pts, h: r.w_pts } : { w: r.w_pts, h: r.h_pts };
}

// A rectangle given from the region's top-left corner as its text reads
// (x along the text, y across it) on the displayed page.
function shownRect(r: MatchRect, quarter: number, x: number, y: number, w: number, h: number): MatchRect {
  switch (((quarter % 4) + 4) % 4) {
    case 1: // running up the page
      return { x_pts: r.x_pts + y, y_pts: r.y_pts + r.h_pts - x - w, w_pts: h, h_pts: w };
    case 2:
      return { x_pts: r.x_pts + r.w_pts - x - w, y_pts: r.y_pts + r.h_pts - y - h, w_pts: w, h_pts: h };
    case 3: // running down the page
      return { x_pts: r.x_pts + r.w_pts - y - h, y_pts: r.y_pts + x, w_pts: h, h_pts: w };
    default:
      return { x_pts: r.x_pts + x, y_pts: r.y_pts + y, w_pts: w, h_pts: h };
  }
}

// `quarter`: the quarter turns of the page's text as displayed.
export function overflowExtents(
  op: OpOfKind<"text-edit">,
  result: Pick<TextEditResult, "overflow" | "written_height_pts" | "written_width_pts">,
  quarter = 0,
): OverflowExtent[] {
  if (!result.overflow) return [];
  const r = op.region.rect;
  const { w: width, h: height } = sizeAlongText(r, quarter);
  const out: OverflowExtent[] = [];
  const add = (x: number, y: number, w: number, h: number) => out.push({ rect: shownRect(r, quarter, x, y, w, h), sourceRect: r });
  const tall = result.written_height_pts - height;
  if (tall > SLACK) add(0, height, width, tall);
  const wide = result.written_width_pts - width;
  if (wide > SLACK) {
    const pad = 2 * op.style.size;
    const align = op.style.align ?? "left";
    if (align === "right") add(-wide - pad, 0, wide + pad, height);
    else if (align === "center") {
      const w = wide / 2 + pad;
      add(-w, 0, w, height);
      add(width, 0, w, height);
    } else add(width, 0, wide + pad, height);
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
