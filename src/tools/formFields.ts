// The fields the Fill & Sign layer shows: the document's own, then the
// suggested fillable areas that overlap none of them.

import type { FormField, MatchRect } from "../bridge/types";

export type ShownField = FormField & { suggested: boolean };

export const FILLABLE_KINDS: ReadonlySet<string> = new Set(["text", "checkbox", "dropdown"]);

function overlaps(a: MatchRect, b: MatchRect): boolean {
  return a.x_pts < b.x_pts + b.w_pts && b.x_pts < a.x_pts + a.w_pts && a.y_pts < b.y_pts + b.h_pts && b.y_pts < a.y_pts + a.h_pts;
}

// The list with one page's suggestions added; the same list when none is kept.
export function mergeSuggestions(list: readonly ShownField[], page: number, suggested: readonly FormField[]): ShownField[] {
  const own = list.filter((f) => !f.suggested && f.page === page);
  const names = new Set(list.map((f) => f.name));
  const added: ShownField[] = [];
  for (const s of suggested) {
    if (own.some((f) => overlaps(f.rect, s.rect))) continue;
    let name = s.name;
    for (let n = 2; names.has(name); n++) name = `${s.name} ${n}`;
    names.add(name);
    added.push({ ...s, page, name, suggested: true });
  }
  return added.length === 0 ? (list as ShownField[]) : [...list, ...added];
}
