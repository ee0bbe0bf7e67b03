// The Page Labels dialog's scope, checks and preview.

import type { LabelStyle, PageLabelRange } from "../../document/ops";
import { labelsForPages, mergeLabelRange } from "../labels";
import { wholeNumberAtLeastOne as whole } from "./fields";

export type LabelScope = "all" | "selection" | "range";

export const LABEL_STYLE_CHOICES: readonly [LabelStyle, string][] = [
  ["none", "None"],
  ["decimal", "1, 2, 3, …"],
  ["roman_upper", "I, II, III, …"],
  ["roman_lower", "i, ii, iii, …"],
  ["alpha_upper", "A, B, C, …"],
  ["alpha_lower", "a, b, c, …"],
];

export interface LabelsFields {
  scope: LabelScope;
  from: string;
  to: string;
  style: LabelStyle;
  prefix: string;
  startAt: string;
}

export function defaultLabelsFields(selection: readonly number[], pageCount: number): LabelsFields {
  const some = selection.length > 0;
  return {
    scope: some ? "selection" : "all",
    from: String(some ? Math.min(...selection) + 1 : 1),
    to: String(some ? Math.max(...selection) + 1 : pageCount),
    style: "decimal",
    prefix: "",
    startAt: "1",
  };
}

// The first and last page the scope covers, or null.
export function labelScopePages(f: LabelsFields, selection: readonly number[], pageCount: number): [number, number] | null {
  if (f.scope === "all") return pageCount > 0 ? [0, pageCount - 1] : null;
  if (f.scope === "selection") return selection.length > 0 ? [Math.min(...selection), Math.max(...selection)] : null;
  const from = whole(f.from);
  const to = whole(f.to);
  if (from === null || to === null || from > to || to > pageCount) return null;
  return [from - 1, to - 1];
}

export function labelsError(f: LabelsFields, selection: readonly number[], pageCount: number): string | null {
  const scope = labelScopePages(f, selection, pageCount);
  if (!scope) return f.scope === "range" ? "Enter a valid page range." : "There's no selection to label.";
  if (whole(f.startAt) === null) return "Start at must be 1 or more.";
  return null;
}

export function labelsResult(f: LabelsFields, existing: readonly PageLabelRange[], selection: readonly number[], pageCount: number): PageLabelRange[] {
  const scope = labelScopePages(f, selection, pageCount);
  if (!scope) return [...existing];
  const startAt = whole(f.startAt) ?? 1;
  return mergeLabelRange(existing, { style: f.style, prefix: f.prefix === "" ? undefined : f.prefix, startAt }, scope[0], scope[1], pageCount);
}

export function labelsPreview(ranges: readonly PageLabelRange[], pageCount: number): string {
  const labels = labelsForPages(ranges, pageCount);
  return `Pages will be labeled: ${labels.slice(0, 6).join(", ")}${pageCount > 6 ? "…" : ""}`;
}
