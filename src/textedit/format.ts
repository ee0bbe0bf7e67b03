// The format panel's decisions: the font families on offer, the current
// family, and how typed or stepped values become style patches.

import type { Align, EditStyle, Rgba, TextLayout } from "../bridge/types";
import { fontFamilyKey } from "./targets";

export type FormatMode = "edit" | "add";

export interface FontFamilyOption {
  id: string;
  label: string;
  group: "bundled" | "standard" | "document";
  fontName: string;
  serif: boolean;
  fixed: boolean;
  styleable: boolean;
  bold?: boolean;
  italic?: boolean;
}

const fixedFamily = (id: string, label: string, group: "bundled" | "standard", serif: boolean, fixed: boolean): FontFamilyOption => ({
  id,
  label,
  group,
  fontName: label,
  serif,
  fixed,
  styleable: true,
});

export const FIXED_FAMILIES: readonly FontFamilyOption[] = [
  fixedFamily("bundled:serif", "Liberation Serif", "bundled", true, false),
  fixedFamily("bundled:sans", "Liberation Sans", "bundled", false, false),
  fixedFamily("bundled:mono", "Liberation Mono", "bundled", false, true),
  fixedFamily("standard:helvetica", "Helvetica", "standard", false, false),
  fixedFamily("standard:times", "Times New Roman", "standard", true, false),
  fixedFamily("standard:courier", "Courier", "standard", false, true),
];

export const FAMILY_GROUPS: readonly { group: FontFamilyOption["group"]; header: string }[] = [
  { group: "document", header: "In this document" },
  { group: "bundled", header: "Bundled" },
  { group: "standard", header: "Standard" },
];

const HELVETICA = FIXED_FAMILIES[3];

export const ADD_MODE_FAMILY_TITLE = "New text boxes are set in Helvetica";
export const NOT_FOR_NEW_BOXES = "Not available for new text boxes";
export const SELECT_FIRST = "Select text on the page first";
export const EDIT_HINT = "Select text on the page to format it.";
export const ADD_HINT = "Styles the next text box you place.";

export const SIZE_LIMITS: Record<FormatMode, { min: number; max: number }> = {
  edit: { min: 4, max: 144 },
  add: { min: 10, max: 48 },
};

export const SPACING_PRESETS: readonly number[] = [1, 1.15, 1.2, 1.5, 2];
export const SPACING_LIMITS = { min: 0.5, max: 3 };

export interface ColorSwatch {
  name: string;
  hex: string;
}

const swatchRow = (names: string[], hexes: string[]): ColorSwatch[] => names.map((name, i) => ({ name, hex: hexes[i] }));
const HUES = ["red", "orange", "yellow", "green", "teal", "blue", "violet", "magenta"];
const shade = (prefix: string) => HUES.map((h) => `${prefix} ${h}`);

export const COLOR_SWATCHES: readonly ColorSwatch[] = [
  ...swatchRow(
    ["Black", "Gray 90", "Gray 70", "Gray 50", "Gray 35", "Gray 20", "Gray 10", "White"],
    ["#000000", "#1c1c21", "#3f3f46", "#64646d", "#8b8b94", "#b4b4bc", "#dcdce2", "#ffffff"],
  ),
  ...swatchRow(
    ["Deep red", "Deep orange", "Olive", "Deep green", "Deep teal", "Deep blue", "Deep violet", "Deep magenta"],
    ["#7e150f", "#8a4a0b", "#7d6502", "#145c31", "#0b545c", "#1c3e93", "#3c1e96", "#85155c"],
  ),
  ...swatchRow(
    HUES.map((h) => h[0].toUpperCase() + h.slice(1)),
    ["#e5342e", "#f07c17", "#ffd60a", "#22a559", "#14a8b4", "#2f6fed", "#6d3af2", "#d02f96"],
  ),
  ...swatchRow(shade("Soft"), ["#f2938c", "#f7bd7f", "#ffe783", "#8ed7ab", "#83d6dc", "#98bdf6", "#b49af7", "#eb9cd0"]),
  ...swatchRow(shade("Pale"), ["#fbdedb", "#fdead6", "#fff6cf", "#def3e6", "#daf1f3", "#dfeafc", "#e8e0fc", "#f9dff0"]),
];

const stripSubset = (name: string) => name.replace(/^[A-Z]{6}\+/, "");

const FIXED_KEYS = new Set(FIXED_FAMILIES.map((f) => fontFamilyKey(f.fontName)));

function documentOption(style: { font_name: string; serif: boolean; fixed: boolean; bold: boolean; italic: boolean }): FontFamilyOption {
  return {
    id: `doc:${fontFamilyKey(style.font_name)}`,
    label: stripSubset(style.font_name),
    group: "document",
    fontName: style.font_name,
    serif: style.serif,
    fixed: style.fixed,
    styleable: false,
    bold: style.bold,
    italic: style.italic,
  };
}

const byLabel = new Intl.Collator(undefined, { sensitivity: "base" });

// One option per font of the page's runs, other than the fixed families; the
// longest run of each font stands for it.
export function documentFontFamilies(layout: TextLayout): FontFamilyOption[] {
  const chosen = new Map<string, { font_name: string; serif: boolean; fixed: boolean; bold: boolean; italic: boolean; text: string }>();
  for (const p of layout.paragraphs)
    for (const l of p.lines)
      for (const r of l.runs) {
        if (!r.font_name) continue;
        const key = fontFamilyKey(r.font_name);
        if (!key || FIXED_KEYS.has(key)) continue;
        const held = chosen.get(key);
        if (!held || r.text.length > held.text.length) chosen.set(key, r);
      }
  return [...chosen.values()].map(documentOption).sort((a, b) => byLabel.compare(a.label, b.label));
}

// The family shown as current: none without a selection in edit mode.
export function currentFamily(mode: FormatMode, style: EditStyle | null, documentFamilies: readonly FontFamilyOption[]): FontFamilyOption | null {
  if (mode === "add") return HELVETICA;
  if (!style) return null;
  const key = fontFamilyKey(style.font_name);
  return [...documentFamilies, ...FIXED_FAMILIES].find((f) => fontFamilyKey(f.fontName) === key) ?? documentOption(style);
}

export function familyPatch(option: FontFamilyOption): Partial<EditStyle> {
  const patch: Partial<EditStyle> = { font_name: option.fontName, serif: option.serif, fixed: option.fixed };
  if (option.bold !== undefined) patch.bold = option.bold;
  if (option.italic !== undefined) patch.italic = option.italic;
  return patch;
}

// Why Bold and Italic are off, or undefined when they are live.
export function styleToggleTitle(mode: FormatMode, hasSelection: boolean, family: FontFamilyOption | null): string | undefined {
  if (mode === "add") return NOT_FOR_NEW_BOXES;
  if (!hasSelection) return SELECT_FIRST;
  if (family?.styleable) return undefined;
  return `Not available for ${family?.label || "this font"} — choose a bundled or standard family to style it`;
}

export function clampSize(mode: FormatMode, size: number): number {
  const { min, max } = SIZE_LIMITS[mode];
  const clamped = Math.min(max, Math.max(min, size));
  return mode === "add" ? Math.round(clamped) : Math.round(clamped * 100) / 100;
}

// One step from the size rounded to a whole point: 1, or 10 with Shift.
export function steppedSize(mode: FormatMode, size: number, direction: 1 | -1, shift: boolean): number {
  return clampSize(mode, Math.round(size) + direction * (shift ? 10 : 1));
}

// A typed size, or null when the field should show the current size again.
export function typedSize(mode: FormatMode, text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text.trim());
  return Number.isFinite(n) ? clampSize(mode, n) : null;
}

export function formatSize(size: number): string {
  return String(Math.round(size * 100) / 100);
}

// "#" and six lower-case digits from six or three hex digits, or null.
export function normalizeHex(text: string): string | null {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!m) return null;
  const digits = m[1].toLowerCase();
  return `#${digits.length === 3 ? [...digits].map((d) => d + d).join("") : digits}`;
}

export function hexOf(color: Rgba): string {
  return `#${color
    .slice(0, 3)
    .map((c) => Math.max(0, Math.min(255, Math.round(c))).toString(16).padStart(2, "0"))
    .join("")}`;
}

export function rgbaOf(hex: string): Rgba {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255, 255];
}

// Two decimals with one trailing zero dropped: 1.5, 1.15, 1.0.
export function formatSpacing(spacing: number | undefined): string {
  if (spacing === undefined) return "—";
  const s = spacing.toFixed(2);
  return s.endsWith("0") ? s.slice(0, -1) : s;
}

export function typedSpacing(text: string): number {
  const n = Number(text.trim());
  const v = !Number.isFinite(n) || n === 0 || text.trim() === "" ? 1 : n;
  return Math.round(Math.min(SPACING_LIMITS.max, Math.max(SPACING_LIMITS.min, v)) * 100) / 100;
}

export const ALIGNMENTS: readonly { align: Align; label: string }[] = [
  { align: "left", label: "Align left" },
  { align: "center", label: "Align center" },
  { align: "right", label: "Align right" },
];
