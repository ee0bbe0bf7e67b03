// What a click on a page can edit: region boxes built from the page's text
// layout, the details of the text under a box, and the editor's look.

import type { EditStyle, Line, MatchRect, Paragraph, Run, TextLayout } from "../bridge/types";

export interface OverflowExtent {
  rect: MatchRect;
  sourceRect: MatchRect;
}

export type EditTarget =
  | { kind: "paragraph"; paragraph: Paragraph }
  | { kind: "line"; paragraph: Paragraph; line: number }
  | { kind: "refuse"; rect: MatchRect | null }
  | { kind: "taint"; rect: MatchRect };

export type BoxKind = "editable" | "refuse" | "taint";

export interface RegionBox {
  key: string;
  kind: BoxKind;
  rect: MatchRect;
  target: EditTarget;
}

export interface EditTargetDetails {
  rect: MatchRect;
  text: string;
  style: EditStyle;
  lineHeight: number;
  objectIndices: number[];
  fontFamilyKey: string;
  // Quarter turns of the page's text as displayed, when not upright.
  quarter?: number;
}

// The area two rectangles share, 0 when they only touch or are apart.
export function overlapArea(a: MatchRect, b: MatchRect): number {
  const w = Math.min(a.x_pts + a.w_pts, b.x_pts + b.w_pts) - Math.max(a.x_pts, b.x_pts);
  const h = Math.min(a.y_pts + a.h_pts, b.y_pts + b.h_pts) - Math.max(a.y_pts, b.y_pts);
  return w > 0 && h > 0 ? w * h : 0;
}

export function overlaps(a: MatchRect, b: MatchRect): boolean {
  return overlapArea(a, b) > 0;
}

export function contains(r: MatchRect, x: number, y: number): boolean {
  return x >= r.x_pts && x <= r.x_pts + r.w_pts && y >= r.y_pts && y <= r.y_pts + r.h_pts;
}

function tainted(rect: MatchRect, extents: readonly OverflowExtent[]): boolean {
  return extents.some((e) => overlaps(e.rect, rect) && !overlaps(rect, e.sourceRect));
}

// How many units (paragraphs, or lines) name each page object.
function objectUsers(layout: TextLayout, unit: (p: Paragraph) => Run[][]): Map<number, number> {
  const users = new Map<number, number>();
  for (const p of layout.paragraphs)
    for (const runs of unit(p)) {
      const objs = new Set(runs.flatMap((r) => r.object_indices));
      for (const o of objs) users.set(o, (users.get(o) ?? 0) + 1);
    }
  return users;
}

export function regionBoxes(layout: TextLayout, extents: readonly OverflowExtent[] = []): RegionBox[] {
  const byParagraph = objectUsers(layout, (p) => [p.lines.flatMap((l) => l.runs)]);
  const byLine = objectUsers(layout, (p) => p.lines.map((l) => l.runs));
  const boxes: RegionBox[] = [];
  const decide = (runs: Run[], rect: MatchRect, users: Map<number, number>): BoxKind => {
    if (runs.some((r) => r.object_indices.length === 0)) return "refuse";
    if (runs.some((r) => r.object_indices.some((o) => (users.get(o) ?? 0) > 1))) return "refuse";
    return tainted(rect, extents) ? "taint" : "editable";
  };
  const targetOf = (kind: BoxKind, rect: MatchRect, editable: EditTarget): EditTarget =>
    kind === "editable" ? editable : kind === "refuse" ? { kind: "refuse", rect } : { kind: "taint", rect };
  for (const p of layout.paragraphs) {
    if (p.confidence <= 0) {
      boxes.push({ key: `p${p.id}`, kind: "refuse", rect: p.rect, target: { kind: "refuse", rect: p.rect } });
    } else if (p.confidence >= 0.6) {
      const kind = decide(p.lines.flatMap((l) => l.runs), p.rect, byParagraph);
      boxes.push({ key: `p${p.id}`, kind, rect: p.rect, target: targetOf(kind, p.rect, { kind: "paragraph", paragraph: p }) });
    } else {
      p.lines.forEach((l, i) => {
        const kind = decide(l.runs, l.rect, byLine);
        boxes.push({ key: `p${p.id}l${i}`, kind, rect: l.rect, target: targetOf(kind, l.rect, { kind: "line", paragraph: p, line: i }) });
      });
    }
  }
  return boxes;
}

// The target under a point in points; null when nothing is there.
export function targetAt(layout: TextLayout, boxes: readonly RegionBox[], x: number, y: number): RegionBox | EditTarget | null {
  const box = boxes.find((b) => contains(b.rect, x, y));
  if (box) return box;
  if (layout.paragraphs.length === 0) return { kind: "refuse", rect: null };
  return null;
}

export function fontFamilyKey(fontName: string): string {
  return fontName
    .replace(/^[A-Z]{6}\+/, "")
    .toLowerCase()
    .replace(/[^a-z0-9]/g, "");
}

export function dominantRunStyle(runs: readonly Run[]): EditStyle {
  const groups = new Map<string, { first: Run; length: number }>();
  for (const r of runs) {
    const key = JSON.stringify([r.font_name, r.size, r.color, r.serif, r.fixed, r.bold, r.italic]);
    const g = groups.get(key);
    if (g) g.length += r.text.length;
    else groups.set(key, { first: r, length: r.text.length });
  }
  let best: { first: Run; length: number } | null = null;
  for (const g of groups.values()) if (!best || g.length > best.length) best = g;
  const r = best?.first;
  return {
    font_name: r?.font_name ?? "",
    size: r?.size ?? 12,
    color: r ? ([...r.color] as EditStyle["color"]) : [0, 0, 0, 255],
    serif: r?.serif ?? false,
    fixed: r?.fixed ?? false,
    bold: r?.bold ?? false,
    italic: r?.italic ?? false,
    align: "left",
    line_spacing: 1,
  };
}

export function lineHeightFor(lines: readonly Line[], size: number): number {
  if (lines.length < 2) return 1.2 * size;
  const gaps = lines
    .slice(1)
    .map((l, i) => l.baseline_y - lines[i].baseline_y)
    .sort((a, b) => a - b);
  const mid = gaps.length >> 1;
  const median = gaps.length % 2 ? gaps[mid] : (gaps[mid - 1] + gaps[mid]) / 2;
  return median > 0 ? median : 1.2 * size;
}

// `quarter`: the layout's quarter turns of the page's text.
export function editTargetFor(target: Extract<EditTarget, { kind: "paragraph" | "line" }>, quarter = 0): EditTargetDetails {
  const p = target.paragraph;
  const lines = target.kind === "line" ? [p.lines[target.line]] : p.lines;
  const runs = lines.flatMap((l) => l.runs);
  const style = dominantRunStyle(runs);
  return {
    rect: target.kind === "line" ? lines[0].rect : p.rect,
    text: lines.map((l) => l.text).join("\n"),
    style,
    lineHeight: lineHeightFor(p.lines, style.size),
    objectIndices: [...new Set(runs.flatMap((r) => r.object_indices))].sort((a, b) => a - b),
    fontFamilyKey: fontFamilyKey(style.font_name),
    ...(quarter ? { quarter } : {}),
  };
}

// Collapses blank lines, trims blank lines at both ends; white space only
// becomes the empty text.
export function normalizeEditText(text: string): string {
  if (text.trim() === "") return "";
  return text
    .replace(/\n(?:[ \t]*\n)+/g, "\n")
    .replace(/^(?:[ \t]*\n)+/, "")
    .replace(/(?:\n[ \t]*)+$/, "");
}

export function sameStyle(a: EditStyle, b: EditStyle): boolean {
  return (
    a.font_name === b.font_name &&
    a.size === b.size &&
    a.color.length === b.color.length &&
    a.color.every((c, i) => c === b.color[i]) &&
    a.serif === b.serif &&
    a.fixed === b.fixed &&
    a.bold === b.bold &&
    a.italic === b.italic &&
    (a.align ?? "left") === (b.align ?? "left") &&
    (a.line_spacing ?? 1) === (b.line_spacing ?? 1)
  );
}

export interface CssFont {
  fontFamily: string;
  fontWeight: number;
  fontStyle: "italic" | "normal";
  fontSizePx: number;
  lineHeightPx: number;
  textAlign: "left" | "center" | "right";
  color: string;
}

export function cssFontFor(style: EditStyle, lineHeight: number, zoom: number): CssFont {
  const name = style.font_name.replace(/^[A-Z]{6}\+/, "").toLowerCase();
  const family =
    style.fixed || /mono|courier|consolas|menlo/.test(name)
      ? '"Courier New", Courier, monospace'
      : style.serif || (!name.includes("sans") && /serif|times|georgia|garamond|book|roman/.test(name))
        ? 'Georgia, "Times New Roman", serif'
        : "Arial, Helvetica, sans-serif";
  const px = (96 / 72) * zoom;
  const [r, g, b, a] = style.color;
  return {
    fontFamily: family,
    fontWeight: style.bold || /bold|black|heavy|semibold|demibold/.test(name) ? 700 : 400,
    fontStyle: style.italic || /italic|oblique/.test(name) ? "italic" : "normal",
    fontSizePx: style.size * px,
    lineHeightPx: lineHeight * (style.line_spacing || 1) * px,
    textAlign: style.align ?? "left",
    color: `rgba(${r}, ${g}, ${b}, ${((a ?? 255) / 255).toFixed(3)})`,
  };
}

// The line of a paragraph at a point, across its lines (its height, or its
// x where the page shows the text turned a quarter): the one spanning it,
// else the one whose middle is nearest.
function lineAt(p: Paragraph, x: number, y: number, quarter: number): number {
  const sideways = quarter % 2 !== 0;
  const at = sideways ? x : y;
  const span = (r: MatchRect): [number, number] => (sideways ? [r.x_pts, r.w_pts] : [r.y_pts, r.h_pts]);
  const spanning = p.lines.findIndex((l) => {
    const [from, size] = span(l.rect);
    return at >= from && at <= from + size;
  });
  if (spanning >= 0) return spanning;
  let best = 0;
  p.lines.forEach((l, i) => {
    const mid = (r: MatchRect) => Math.abs(span(r)[0] + span(r)[1] / 2 - at);
    if (mid(l.rect) < mid(p.lines[best].rect)) best = i;
  });
  return best;
}

function boxKeyAt(p: Paragraph, x: number, y: number, quarter: number): string {
  return p.confidence >= 0.6 ? `p${p.id}` : `p${p.id}l${lineAt(p, x, y, quarter)}`;
}

// After an edit, the editable box at the place of the edited rectangle in
// the new layout, or null.
export function reselectBox(layout: TextLayout, boxes: readonly RegionBox[], rect: MatchRect): RegionBox | null {
  const byKey = new Map(boxes.map((b) => [b.key, b]));
  const quarter = ((layout.quarter_turns ?? 0) % 4 + 4) % 4;
  const c = Math.min(2, rect.w_pts / 2, rect.h_pts / 2);
  const cx = rect.x_pts + rect.w_pts / 2;
  const cy = rect.y_pts + rect.h_pts / 2;
  const probes: [number, number][] = [
    [cx, cy],
    [cx, rect.y_pts + c],
    [rect.x_pts + c, rect.y_pts + c],
  ];
  for (const [x, y] of probes) {
    const p = layout.paragraphs.find((q) => contains(q.rect, x, y));
    if (!p || p.confidence <= 0) continue;
    const box = byKey.get(boxKeyAt(p, x, y, quarter));
    if (box?.kind === "editable") return box;
  }
  let nearest: { p: Paragraph; d: number } | null = null;
  for (const p of layout.paragraphs) {
    const d = Math.hypot(p.rect.x_pts + p.rect.w_pts / 2 - cx, p.rect.y_pts + p.rect.h_pts / 2 - cy);
    if (!nearest || d < nearest.d) nearest = { p, d };
  }
  if (!nearest || nearest.d > Math.hypot(rect.w_pts, rect.h_pts) || nearest.p.confidence <= 0) return null;
  const box = byKey.get(boxKeyAt(nearest.p, cx, cy, quarter));
  return box?.kind === "editable" ? box : null;
}

function union(a: MatchRect, b: MatchRect): MatchRect {
  const x = Math.min(a.x_pts, b.x_pts);
  const y = Math.min(a.y_pts, b.y_pts);
  return { x_pts: x, y_pts: y, w_pts: Math.max(a.x_pts + a.w_pts, b.x_pts + b.w_pts) - x, h_pts: Math.max(a.y_pts + a.h_pts, b.y_pts + b.h_pts) - y };
}

const bare = (t: string) => t.replace(/\s+/g, "");

// After an edit wrote `text` into `rect`: the editable boxes that now hold
// exactly that text, in reading order, as one box, so that the next step
// reaches the whole region however the layout splits it (centred lines of
// a ragged paragraph read as several paragraphs). Null when no run of
// boxes near the place spells the text.
export function writtenRegionBox(layout: TextLayout, boxes: readonly RegionBox[], rect: MatchRect, text: string): RegionBox | null {
  const want = bare(text);
  if (!want) return null;
  // Near the place: its rectangle, and as far again below and to each side,
  // where a larger text runs over.
  const near: MatchRect = { x_pts: rect.x_pts - rect.w_pts / 2, y_pts: rect.y_pts, w_pts: rect.w_pts * 2, h_pts: rect.h_pts * 2 };
  const candidates = boxes
    .filter((b) => b.kind === "editable" && (b.target.kind === "paragraph" || b.target.kind === "line") && overlaps(b.rect, near))
    .map((b) => ({ box: b, text: bare(editTargetFor(b.target as Extract<EditTarget, { kind: "paragraph" | "line" }>, layout.quarter_turns).text) }));
  for (let i = 0; i < candidates.length; i++) {
    let spelled = "";
    for (let j = i; j < candidates.length && want.startsWith(spelled + candidates[j].text); j++) {
      spelled += candidates[j].text;
      if (spelled !== want) continue;
      const run = candidates.slice(i, j + 1).map((c) => c.box);
      if (run.length === 1) return run[0];
      return joinedBox(run, rect);
    }
  }
  return null;
}

// Whether the box is one joined from several by writtenRegionBox.
export function isJoined(box: RegionBox): boolean {
  return box.key.startsWith("u");
}

// One box over several, its target a paragraph made of all their lines.
function joinedBox(run: readonly RegionBox[], rect: MatchRect): RegionBox {
  const lines = run.flatMap((b) => {
    const t = b.target as Extract<EditTarget, { kind: "paragraph" | "line" }>;
    return t.kind === "line" ? [t.paragraph.lines[t.line]] : t.paragraph.lines;
  });
  const area = run.reduce((r, b) => union(r, b.rect), rect);
  const first = run[0].target as Extract<EditTarget, { kind: "paragraph" | "line" }>;
  const paragraph: Paragraph = { id: first.paragraph.id, rect: area, confidence: 1, lines };
  return { key: `u${run.map((b) => b.key).join("+")}`, kind: "editable", rect: area, target: { kind: "paragraph", paragraph } };
}
