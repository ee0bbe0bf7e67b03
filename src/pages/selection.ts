// The pages panel's selection: a set of page indices and an anchor for
// Shift ranges. Indices at or beyond the page count are ignored when read.

export interface PageSelection {
  selection: ReadonlySet<number>;
  anchor: number | null;
}

export const emptySelection: PageSelection = { selection: new Set(), anchor: null };

export interface ClickModifiers {
  // Control (Command on other desktops): toggle one page.
  toggle?: boolean;
  // Shift: a range from the anchor.
  range?: boolean;
}

export function clickSelection(s: PageSelection, page: number, mods: ClickModifiers = {}): PageSelection {
  if (mods.range && s.anchor !== null) {
    const lo = Math.min(s.anchor, page);
    const hi = Math.max(s.anchor, page);
    const selection = new Set<number>();
    for (let i = lo; i <= hi; i++) selection.add(i);
    return { selection, anchor: s.anchor };
  }
  if (mods.toggle && !mods.range) {
    const selection = new Set(s.selection);
    if (selection.has(page)) selection.delete(page);
    else selection.add(page);
    return { selection, anchor: page };
  }
  return { selection: new Set([page]), anchor: page };
}

export function selectAllPages(pageCount: number): PageSelection {
  const selection = new Set<number>();
  for (let i = 0; i < pageCount; i++) selection.add(i);
  return { selection, anchor: pageCount > 0 ? pageCount - 1 : null };
}

export function sortedSelection(s: PageSelection, pageCount: number): number[] {
  return [...s.selection].filter((i) => i >= 0 && i < pageCount).sort((a, b) => a - b);
}

export function isSelected(s: PageSelection, page: number, pageCount: number): boolean {
  return page < pageCount && s.selection.has(page);
}

// A document keeps at least one page.
export function canDeletePages(indices: readonly number[], pageCount: number): boolean {
  const distinct = new Set(indices.filter((i) => i >= 0 && i < pageCount));
  return distinct.size > 0 && distinct.size < pageCount;
}
