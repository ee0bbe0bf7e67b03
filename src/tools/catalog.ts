// The Tools panel's catalogue, the kind each tool places, the palettes and
// the options bar's wording.

import type { StampPreset } from "../document/ops";

export type ToolSection = "Edit" | "Pages" | "Comment" | "Forms & Sign" | "Document";

export interface ToolEntry {
  id: string;
  label: string;
  icon: string;
  section: ToolSection;
}

export const TOOL_SECTIONS: readonly ToolSection[] = ["Edit", "Pages", "Comment", "Forms & Sign", "Document"];

export const TOOL_CATALOG: readonly ToolEntry[] = [
  { id: "add-text", label: "Edit PDF", icon: "Type", section: "Edit" },
  { id: "add-image", label: "Add image", icon: "Image", section: "Edit" },
  { id: "whiteout", label: "Whiteout", icon: "Eraser", section: "Edit" },
  { id: "organize-pages", label: "Organize pages", icon: "LayoutGrid", section: "Pages" },
  { id: "combine-files", label: "Combine files", icon: "Combine", section: "Pages" },
  { id: "extract", label: "Extract", icon: "FileOutput", section: "Pages" },
  { id: "highlight", label: "Highlight", icon: "Highlighter", section: "Comment" },
  { id: "shapes", label: "Shapes", icon: "Shapes", section: "Comment" },
  { id: "draw", label: "Draw", icon: "PenTool", section: "Comment" },
  { id: "sticky-note", label: "Sticky note", icon: "StickyNote", section: "Comment" },
  { id: "stamp", label: "Stamp", icon: "Stamp", section: "Comment" },
  { id: "fill-sign", label: "Fill & Sign", icon: "FileSignature", section: "Forms & Sign" },
  { id: "add-signature", label: "Add signature", icon: "Signature", section: "Forms & Sign" },
  { id: "create-pdf", label: "Create PDF", icon: "FilePlus", section: "Document" },
  { id: "compress", label: "Compress", icon: "Minimize2", section: "Document" },
];

export function isCatalogTool(id: string): boolean {
  return TOOL_CATALOG.some((t) => t.id === id);
}

export type PlacementKind = "text" | "image" | "whiteout" | "highlight" | "rect" | "ellipse" | "ink" | "note" | "stamp" | "signature";
export type ShapeKind = "rect" | "ellipse";
export type TextToolMode = "add" | "edit";

export interface ArmingState {
  textMode: TextToolMode;
  shape: ShapeKind;
  signatureChosen: boolean;
}

// The kind the active tool places, before the arming rules.
export function placementKindOf(tool: string | undefined, s: ArmingState): PlacementKind | null {
  switch (tool) {
    case "add-text":
      return s.textMode === "add" ? "text" : null;
    case "add-image":
      return "image";
    case "whiteout":
      return "whiteout";
    case "highlight":
      return "highlight";
    case "shapes":
      return s.shape;
    case "draw":
      return "ink";
    case "sticky-note":
      return "note";
    case "stamp":
      return "stamp";
    case "add-signature":
      return "signature";
    default:
      return null;
  }
}

// The kind the pages are armed with: a signature arms nothing until one is chosen.
export function armedKindOf(tool: string | undefined, s: ArmingState): PlacementKind | null {
  const kind = placementKindOf(tool, s);
  return kind === "signature" && !s.signatureChosen ? null : kind;
}

export const KIND_LABEL: Record<PlacementKind, string> = {
  text: "Edit PDF",
  image: "Add image",
  whiteout: "Whiteout",
  highlight: "Highlight",
  rect: "Shapes",
  ellipse: "Shapes",
  ink: "Draw",
  note: "Sticky note",
  stamp: "Stamp",
  signature: "Add signature",
};

export const KIND_HINT: Record<PlacementKind, string> = {
  text: "Click a page to place a text box.",
  image: "Click or drag on a page to place the image.",
  whiteout: "Drag on a page to draw a whiteout box.",
  highlight: "Drag over a page to highlight it.",
  rect: "Drag on a page to draw a shape.",
  ellipse: "Drag on a page to draw a shape.",
  ink: "Draw on a page. Press Enter to finish, Esc to cancel.",
  note: "Click a page to place a note.",
  stamp: "Click a page to place the stamp.",
  signature: "Click or drag on a page to place the signature.",
};
export const EDIT_TEXT_HINT = "Click text on the page to edit it in place.";
export const SIGNATURE_PENDING_HINT = "Drag to adjust. Click elsewhere on the page to finish.";

export interface Swatch {
  name: string;
  hex: string;
}

export const SHAPE_PALETTE: readonly Swatch[] = [
  { name: "Black", hex: "#000000" },
  { name: "White", hex: "#ffffff" },
  { name: "Violet", hex: "#6d3af2" },
  { name: "Red", hex: "#e5342e" },
  { name: "Blue", hex: "#2f6fed" },
  { name: "Yellow", hex: "#ffd60a" },
  { name: "Green", hex: "#22a559" },
];
export const HIGHLIGHT_PALETTE: readonly Swatch[] = [
  { name: "Yellow", hex: "#ffd60a" },
  { name: "Violet", hex: "#6d3af2" },
  { name: "Green", hex: "#22a559" },
];
export const INK_WIDTHS: readonly number[] = [2, 4, 6];
export const STAMP_PRESETS: readonly StampPreset[] = ["APPROVED", "DRAFT", "CONFIDENTIAL", "SIGNED"];
export const HIGHLIGHT_OPACITY = 0.35;

export interface ToolDefaults {
  text: { sizePts: number; colorHex: string };
  shape: { kind: ShapeKind; colorHex: string };
  highlightHex: string;
  ink: { colorHex: string; widthPts: number };
  stamp: StampPreset;
}

export const INITIAL_DEFAULTS: ToolDefaults = {
  text: { sizePts: 14, colorHex: "#000000" },
  shape: { kind: "rect", colorHex: "#000000" },
  highlightHex: "#ffd60a",
  ink: { colorHex: "#000000", widthPts: 2 },
  stamp: "APPROVED",
};

// Minimum sizes when resizing, CSS pixels.
export function resizeMinimum(kind: PlacementKind): { w: number; h: number } {
  if (kind === "image" || kind === "signature") return { w: 60, h: 40 };
  if (kind === "whiteout" || kind === "rect" || kind === "ellipse") return { w: 8, h: 8 };
  return { w: 60, h: 32 };
}
