// The pending placement and the edit it becomes.

import type { EditOp, InkPoint } from "../document/ops";
import type { RectPts } from "./geometry";
import type { PlacementKind } from "./catalog";

export type ImageFormat = "png" | "jpg";

interface Base {
  id: number;
  page: number;
}

export type Placement =
  | (Base & { kind: "text"; rectPts: RectPts; text: string; sizePts: number; colorHex: string })
  | (Base & { kind: "image"; rectPts: RectPts; bytes: Uint8Array; format: ImageFormat; aspectRatio: number })
  | (Base & { kind: "rect" | "ellipse"; rectPts: RectPts; colorHex: string })
  | (Base & { kind: "note"; rectPts: RectPts; text: string })
  | (Base & { kind: "signature"; rectPts: RectPts; bytes: Uint8Array; aspectRatio: number })
  | (Base & { kind: "whiteout"; rectPts: RectPts })
  | (Base & { kind: "ink"; strokes: InkPoint[][]; colorHex: string; widthPts: number });

export type BoxedPlacement = Exclude<Placement, { kind: "ink" }>;

export interface ImageAsset {
  bytes: Uint8Array;
  format: ImageFormat;
  aspectRatio: number;
}

export function isBoxed(p: Placement): p is BoxedPlacement {
  return p.kind !== "ink";
}

export function isValidPlacement(p: Placement): boolean {
  if (p.kind === "text" || p.kind === "note") return p.text.trim() !== "";
  if (p.kind === "ink") return p.strokes.length > 0;
  return true;
}

// The edit a valid placement becomes; null for one that is not valid.
export function placementToOp(p: Placement): EditOp | null {
  if (!isValidPlacement(p)) return null;
  const page = p.page;
  if (p.kind === "ink") return { kind: "ink", page, colorHex: p.colorHex, widthPts: p.widthPts, points: p.strokes };
  const { xPts, yPts, wPts, hPts } = p.rectPts;
  switch (p.kind) {
    case "text":
      return { kind: "addText", page, xPts, yPts, text: p.text, sizePts: p.sizePts, colorHex: p.colorHex };
    case "image":
      return { kind: "addImage", page, xPts, yPts, wPts, hPts, pngBytes: p.bytes, format: p.format };
    case "rect":
    case "ellipse":
      return { kind: p.kind, page, xPts, yPts, wPts, hPts, colorHex: p.colorHex, opacity: 1 };
    case "note":
      return { kind: "note", page, xPts, yPts, text: p.text };
    case "signature":
      return { kind: "signature", page, xPts, yPts, wPts, hPts, pngBytes: p.bytes };
    case "whiteout":
      return { kind: "whiteout", page, xPts, yPts, wPts, hPts };
  }
}

export type { PlacementKind };
