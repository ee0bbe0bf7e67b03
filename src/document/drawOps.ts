// Drawing edits replayed into page content. Each op draws in the displayed
// page's space: a transform from that space to user space is set around it,
// so marks land where the user put them on rotated and cropped pages.

import {
  closePath,
  concatTransformationMatrix,
  fill,
  LineCapStyle,
  lineTo,
  moveTo,
  popGraphicsState,
  pushGraphicsState,
  rgb,
  setFillingRgbColor,
  type PDFDocument,
  type PDFFont,
  type PDFPage,
  type RGB,
} from "pdf-lib";
import { ownBytes } from "../pages/sources";
import type { OpOfKind, StampPreset } from "./ops";
import { displayedSize, displayedToUser, isIdentity, pageGeometry } from "./pageSpace";

export type DrawKind =
  | "addText"
  | "whiteout"
  | "addImage"
  | "highlight"
  | "rect"
  | "ellipse"
  | "ink"
  | "note"
  | "stamp"
  | "signature";

export const DRAW_KINDS: ReadonlySet<string> = new Set<DrawKind>([
  "addText", "whiteout", "addImage", "highlight", "rect", "ellipse", "ink", "note", "stamp", "signature",
]);

export interface Fonts {
  regular(): Promise<PDFFont>;
  bold(): Promise<PDFFont>;
}

// "#rrggbb" or "rrggbb" as a colour; anything else yields NaN channels, which
// the library refuses.
export function colorFromHex(hex: string): RGB {
  const h = hex.startsWith("#") ? hex.slice(1) : hex;
  const channel = (i: number) => {
    const pair = h.slice(i, i + 2);
    return /^[0-9a-fA-F]{2}$/.test(pair) && h.length === 6 ? parseInt(pair, 16) / 255 : NaN;
  };
  return rgb(channel(0), channel(2), channel(4));
}

export const STAMP_COLORS: Record<StampPreset, string> = {
  APPROVED: "#22a559",
  DRAFT: "#5b6b8c",
  CONFIDENTIAL: "#e5342e",
  SIGNED: "#6d3af2",
};

const NOTE_BOX_WIDTH = 180;
const NOTE_PADDING = 6;
const NOTE_FONT_SIZE = 9;
const NOTE_LINE_STEP = 11;
export const NOTE_LINE_CAPACITY = Math.max(1, Math.floor((NOTE_BOX_WIDTH - 2 * NOTE_PADDING) / (NOTE_FONT_SIZE * 0.5)));

// Splits a note into lines of at most `capacity` characters.
export function wrapNoteText(text: string, capacity: number = NOTE_LINE_CAPACITY): string[] {
  const words = text.trim().split(/\s+/).filter((w) => w !== "");
  const lines: string[] = [];
  let line = "";
  for (let word of words) {
    if (line !== "" && line.length + 1 + word.length <= capacity) {
      line += " " + word;
      continue;
    }
    if (line !== "") lines.push(line);
    line = "";
    while (word.length > capacity) {
      lines.push(word.slice(0, capacity));
      word = word.slice(capacity);
    }
    line = word;
  }
  if (line !== "") lines.push(line);
  return lines;
}

type DrawOp = OpOfKind<DrawKind>;

// Draws one op on its page. H is the displayed page's height.
export async function drawOp(doc: PDFDocument, op: DrawOp, fonts: Fonts): Promise<void> {
  const page = doc.getPage(op.page);
  const geometry = pageGeometry(page);
  const H = displayedSize(geometry).height;
  const m = displayedToUser(geometry);
  const transformed = !isIdentity(m);
  if (transformed) page.pushOperators(pushGraphicsState(), concatTransformationMatrix(...m));
  try {
    await drawInDisplayedSpace(doc, page, op, H, fonts);
  } finally {
    if (transformed) page.pushOperators(popGraphicsState());
  }
}

async function drawInDisplayedSpace(doc: PDFDocument, page: PDFPage, op: DrawOp, H: number, fonts: Fonts) {
  const box = (o: { xPts: number; yPts: number; wPts: number; hPts: number }) => ({
    x: o.xPts,
    y: H - o.yPts - o.hPts,
    width: o.wPts,
    height: o.hPts,
  });
  switch (op.kind) {
    case "addText":
      page.drawText(op.text, {
        x: op.xPts,
        y: H - op.yPts - op.sizePts,
        size: op.sizePts,
        font: await fonts.regular(),
        color: colorFromHex(op.colorHex),
      });
      return;
    case "whiteout":
      page.drawRectangle({ ...box(op), color: rgb(1, 1, 1) });
      return;
    case "highlight":
      page.drawRectangle({ ...box(op), color: colorFromHex(op.colorHex), opacity: op.opacity });
      return;
    case "rect":
      page.drawRectangle({ ...box(op), borderColor: colorFromHex(op.colorHex), borderWidth: 2 });
      return;
    case "ellipse":
      page.drawEllipse({
        x: op.xPts + op.wPts / 2,
        y: H - op.yPts - op.hPts / 2,
        xScale: op.wPts / 2,
        yScale: op.hPts / 2,
        borderColor: colorFromHex(op.colorHex),
        borderWidth: 2,
      });
      return;
    case "addImage": {
      const image = op.format === "jpg" ? await doc.embedJpg(ownBytes(op.pngBytes)) : await doc.embedPng(op.pngBytes);
      page.drawImage(image, box(op));
      return;
    }
    case "signature":
      page.drawImage(await doc.embedPng(op.pngBytes), box(op));
      return;
    case "ink": {
      const color = colorFromHex(op.colorHex);
      for (const stroke of op.points) {
        for (let i = 1; i < stroke.length; i++) {
          page.drawLine({
            start: { x: stroke[i - 1].x, y: H - stroke[i - 1].y },
            end: { x: stroke[i].x, y: H - stroke[i].y },
            thickness: op.widthPts,
            color,
            lineCap: LineCapStyle.Round,
          });
        }
      }
      return;
    }
    case "note":
      drawNote(page, op, H, await fonts.regular());
      return;
    case "stamp":
      drawStamp(page, op, H, await fonts.bold());
      return;
  }
}

function drawNote(page: PDFPage, op: OpOfKind<"note">, H: number, font: PDFFont) {
  const top = H - op.yPts;
  const right = op.xPts + 16;
  page.drawRectangle({ x: op.xPts, y: top - 16, width: 16, height: 16, color: rgb(0.96, 0.77, 0.19) });
  page.pushOperators(
    pushGraphicsState(),
    setFillingRgbColor(0.79, 0.64, 0.15),
    moveTo(right - 6, top),
    lineTo(right, top),
    lineTo(right, top - 6),
    closePath(),
    fill(),
    popGraphicsState(),
  );
  const lines = wrapNoteText(op.text);
  const height = Math.max(16, lines.length * NOTE_LINE_STEP + 12);
  const boxX = op.xPts + 22;
  page.drawRectangle({
    x: boxX,
    y: top - height,
    width: NOTE_BOX_WIDTH,
    height,
    color: rgb(1, 0.98, 0.86),
    borderColor: rgb(0.85, 0.75, 0.4),
    borderWidth: 0.75,
  });
  lines.forEach((line, i) => {
    page.drawText(line, {
      x: boxX + NOTE_PADDING,
      y: H - (op.yPts + NOTE_PADDING + NOTE_LINE_STEP * i) - NOTE_FONT_SIZE,
      size: NOTE_FONT_SIZE,
      font,
      color: rgb(0, 0, 0),
    });
  });
}

function drawStamp(page: PDFPage, op: OpOfKind<"stamp">, H: number, font: PDFFont) {
  if (!Object.hasOwn(STAMP_COLORS, op.preset)) throw new Error(`unknown stamp preset: ${String(op.preset)}`);
  const color = colorFromHex(STAMP_COLORS[op.preset]);
  page.drawRectangle({ x: op.xPts, y: H - op.yPts - 48, width: 160, height: 48, borderColor: color, borderWidth: 2 });
  const width = font.widthOfTextAtSize(op.preset, 16);
  page.drawText(op.preset, { x: op.xPts + (160 - width) / 2, y: H - (op.yPts + 16) - 16, size: 16, font, color });
}
