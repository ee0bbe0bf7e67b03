// The Page Properties dialog: what it reads of a page and the ops it gives.

import type { PageSize } from "../../bridge/types";
import { normalizeRotation, type QuarterRotation } from "../../document";
import type { EditOp, PageLabelRange } from "../../document/ops";
import { loadPdf } from "../../document/pdfHelpers";
import { labelsForPages, mergeLabelRange, readPageLabels } from "../labels";

export interface PageProperties {
  mediaBox: { width: number; height: number };
  cropBox: { width: number; height: number };
  rotation: QuarterRotation;
  ranges: PageLabelRange[];
  label: string;
}

export async function readPageProperties(bytes: Uint8Array, page: number): Promise<PageProperties> {
  const doc = await loadPdf(bytes, { updateMetadata: false });
  const p = doc.getPage(page);
  const media = p.getMediaBox();
  const crop = p.getCropBox();
  const ranges = await readPageLabels(bytes);
  return {
    mediaBox: { width: media.width, height: media.height },
    cropBox: { width: crop.width, height: crop.height },
    rotation: normalizeRotation(p.getRotation().angle),
    ranges,
    label: labelsForPages(ranges, doc.getPageCount())[page] ?? String(page + 1),
  };
}

export function formatPageSize(size: PageSize): string {
  const w = size.width_pts;
  const h = size.height_pts;
  return `${(w / 72).toFixed(2)} × ${(h / 72).toFixed(2)} in (${Math.round(w)} × ${Math.round(h)} pt)`;
}

export function formatBox(box: { width: number; height: number }): string {
  return `${Math.round(box.width)} × ${Math.round(box.height)} pt`;
}

// The ops of a save, in order: the turn (when any), then the label.
export function pagePropertiesOps(
  page: number,
  pageCount: number,
  current: { rotation: number; label: string; ranges: readonly PageLabelRange[] },
  next: { rotation: number; label: string },
): EditOp[] {
  const ops: EditOp[] = [];
  const turn = (((next.rotation - current.rotation) % 360) + 360) % 360;
  if (turn !== 0) ops.push({ kind: "rotatePage", index: page, quarterTurns: turn / 90 });
  if (next.label !== current.label) {
    const ranges = mergeLabelRange(current.ranges, { style: "none", prefix: next.label === "" ? undefined : next.label }, page, page, pageCount);
    ops.push({ kind: "setPageLabels", ranges });
  }
  return ops;
}
