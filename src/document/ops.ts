// One recorded edit. Lengths are PDF points; xPts/yPts are measured from the
// top-left corner of the page as displayed (y downward). Page numbers and
// indices are 0-based. Colours are "#rrggbb" (the "#" may be absent).

import type { EditRegion, EditStyle, MatchRect, MetadataPatch, OcrLine } from "../bridge/types";

export type Executor = "pdflib" | "engine-text" | "engine-meta";

export interface Margins {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export type LabelStyle = "none" | "decimal" | "roman_upper" | "roman_lower" | "alpha_upper" | "alpha_lower";

export interface PageLabelRange {
  startIndex: number;
  style: LabelStyle;
  prefix?: string;
  startAt?: number;
}

export type StampPreset = "APPROVED" | "DRAFT" | "CONFIDENTIAL" | "SIGNED";

export interface InkPoint {
  x: number;
  y: number;
}

interface Placed {
  page: number;
  xPts: number;
  yPts: number;
}

interface Boxed extends Placed {
  wPts: number;
  hPts: number;
}

export type FieldValue = string | boolean;

export type EditOp =
  | { kind: "deletePage"; index: number }
  | { kind: "rotatePage"; index: number; quarterTurns: number }
  | { kind: "movePage"; from: number; to: number }
  | { kind: "insertPages"; at: number; srcBytes: Uint8Array; indices?: number[] }
  | { kind: "replacePages"; at: number; count: number; srcBytes: Uint8Array; indices?: number[] }
  | { kind: "cropPages"; indices: number[]; marginsPts: Margins }
  | { kind: "setPageLabels"; ranges: PageLabelRange[] }
  | ({ kind: "addText"; text: string; sizePts: number; colorHex: string } & Placed)
  | ({ kind: "whiteout" } & Boxed)
  | ({ kind: "addImage"; pngBytes: Uint8Array; format: "png" | "jpg" } & Boxed)
  | ({ kind: "highlight"; colorHex: string; opacity: number } & Boxed)
  | ({ kind: "rect"; colorHex: string; opacity?: number } & Boxed)
  | ({ kind: "ellipse"; colorHex: string; opacity?: number } & Boxed)
  | { kind: "ink"; page: number; colorHex: string; widthPts: number; points: InkPoint[][] }
  | ({ kind: "note"; text: string } & Placed)
  | ({ kind: "stamp"; preset: StampPreset } & Placed)
  | { kind: "fillField"; name: string; value: FieldValue; createAt?: { page: number; rect: MatchRect } }
  | ({ kind: "signature"; pngBytes: Uint8Array } & Boxed)
  | {
      kind: "text-edit";
      executor: "engine-text";
      page: number;
      region: EditRegion;
      newText: string;
      style: EditStyle;
      lineHeight: number;
    }
  | {
      kind: "ocr-page";
      executor: "engine-text";
      page: number;
      lines: OcrLine[];
      replaceObjectIndices: number[];
      createdObjectIndices?: number[];
    }
  | { kind: "set-metadata"; executor: "engine-meta"; patch: MetadataPatch };

export type EditOpKind = EditOp["kind"];

export type OpOfKind<K extends EditOpKind> = Extract<EditOp, { kind: K }>;

const ENGINE_KINDS = new Set<string>(["text-edit", "ocr-page", "set-metadata"]);

export function executorOf(op: EditOp): Executor {
  return ENGINE_KINDS.has(op.kind) ? (op as { executor: Executor }).executor : "pdflib";
}

// An op as JSON for error texts, byte buffers shortened to their length.
export function describeOp(op: unknown): string {
  try {
    return JSON.stringify(op, (_k, v) => (v instanceof Uint8Array ? `<${v.byteLength} bytes>` : v));
  } catch {
    return String(op);
  }
}
