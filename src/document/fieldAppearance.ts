// Field appearances drawn with the border the widget declares: the library's
// drawing reads only /BS /W (0 when absent) and draws every border solid.

import {
  PDFArray,
  PDFDict,
  PDFName,
  PDFNumber,
  adjustDimsForRotation,
  closePath,
  componentsToColor,
  endPath,
  fill,
  grayscale,
  lineTo,
  moveTo,
  normalizeAppearance,
  popGraphicsState,
  pushGraphicsState,
  reduceRotation,
  setDashPattern,
  setFillingColor,
  setLineWidth,
  setStrokingColor,
  stroke,
} from "pdf-lib";
import type { Color, PDFFont, PDFOperator, PDFWidgetAnnotation } from "pdf-lib";

// Solid, dashed, beveled, inset or underline (/BS /S).
type BorderStyle = "S" | "D" | "B" | "I" | "U";

interface Border {
  width: number;
  dash: number[] | null;
  style: BorderStyle;
}

function numbers(array: PDFArray | undefined): number[] | null {
  if (!array) return null;
  const out: number[] = [];
  for (let i = 0; i < array.size(); i++) {
    const n = array.lookup(i);
    if (!(n instanceof PDFNumber)) return null;
    out.push(n.asNumber());
  }
  return out;
}

function nonNegative(n: unknown, fallback: number): number {
  return n instanceof PDFNumber && n.asNumber() >= 0 ? n.asNumber() : fallback;
}

// /BS first, then /Border ([h v w dash?]); with neither the width is 1.
export function declaredBorder(widget: PDFWidgetAnnotation): Border {
  const bs = widget.dict.lookup(PDFName.of("BS"));
  if (bs instanceof PDFDict) {
    const width = nonNegative(bs.lookup(PDFName.of("W")), 1);
    const s = bs.lookup(PDFName.of("S"));
    const style = (["D", "B", "I", "U"] as const).find((n) => s === PDFName.of(n)) ?? "S";
    const d = bs.lookup(PDFName.of("D"));
    const dash = style === "D" ? (numbers(d instanceof PDFArray ? d : undefined) ?? [3]) : null;
    return dash && dash.some((n) => n > 0) ? { width, dash, style } : { width, dash: null, style: style === "D" ? "S" : style };
  }
  const border = widget.dict.lookup(PDFName.of("Border"));
  if (border instanceof PDFArray && border.size() >= 3) {
    const d = border.size() > 3 ? border.lookup(3) : undefined;
    const dash = numbers(d instanceof PDFArray ? d : undefined);
    const width = nonNegative(border.lookup(2), 1);
    return dash && dash.some((n) => n > 0) ? { width, dash, style: "D" } : { width, dash: null, style: "S" };
  }
  return { width: 1, dash: null, style: "S" };
}

// The darker half of a beveled edge: the background at half its lightness
// (grey when there is none).
function shaded(bg: number[] | undefined): Color {
  if (bg?.length === 4) return componentsToColor([bg[0]!, bg[1]!, bg[2]!, 1 - (1 - bg[3]!) / 2])!;
  if (bg?.length === 1 || bg?.length === 3) return componentsToColor(bg.map((c) => c / 2))!;
  return grayscale(0.5);
}

// What a beveled, inset or underline border adds to the box the library
// drew: the two-tone inner edges (light above and left, dark below and
// right) inside the border, or the bottom line alone.
function styleEdges(border: Border, bc: number[], bg: number[] | undefined, w: number, h: number): PDFOperator[] {
  const b = border.width;
  if (border.style === "U") {
    return [pushGraphicsState(), setStrokingColor(componentsToColor(bc)!), setLineWidth(b), moveTo(0, b / 2), lineTo(w, b / 2), stroke(), popGraphicsState()];
  }
  if (border.style !== "B" && border.style !== "I") return [];
  const [light, dark] = border.style === "B" ? [grayscale(1), shaded(bg)] : [grayscale(0.5), grayscale(0.75)];
  const edge = (color: Color, points: [number, number][]) => [
    setFillingColor(color),
    moveTo(...points[0]!),
    ...points.slice(1).map((p) => lineTo(...p)),
    closePath(),
    fill(),
  ];
  return [
    pushGraphicsState(),
    ...edge(light, [[b, b], [b, h - b], [w - b, h - b], [w - 2 * b, h - 2 * b], [2 * b, h - 2 * b], [2 * b, 2 * b]]),
    ...edge(dark, [[w - b, h - b], [w - b, b], [b, b], [2 * b, 2 * b], [w - 2 * b, 2 * b], [w - 2 * b, h - 2 * b]]),
    popGraphicsState(),
  ];
}

// A box with neither fill nor stroke is left as an unpainted path ("h h"),
// which the next fill (a list's highlight) then paints too; end it instead.
function endingBarePaths(ops: PDFOperator[]): PDFOperator[] {
  return ops.map((op, i) => (i > 0 && op.toString() === "h" && ops[i - 1]!.toString() === "h" ? endPath() : op));
}

type Provider = (field: never, widget: PDFWidgetAnnotation, font: PDFFont) => unknown;

// Wraps one of the library's appearance providers so it draws the declared
// border. A round button keeps the width, colour and dash only.
export function withDeclaredBorder<P extends Provider>(base: P, round = false): P {
  const wrapped = (field: never, widget: PDFWidgetAnnotation, font: PDFFont): unknown => {
    const border = declaredBorder(widget);
    if (round && border.style !== "D") border.style = "S";
    const mk = widget.getAppearanceCharacteristics();
    // No border colour, no border (the library would stroke a box in black).
    const bc = mk?.getBorderColor();
    if (!bc || bc.length === 0) border.width = 0;
    const view = Object.create(widget) as PDFWidgetAnnotation;
    // The library strokes the box: twice as wide for the edges drawn inside
    // it (which keeps the content clear of them), not at all for underline.
    const stroked = border.style === "U" ? 0 : border.style === "B" || border.style === "I" ? 2 * border.width : border.width;
    const style = { getWidth: () => stroked };
    view.getBorderStyle = () => style as unknown as ReturnType<PDFWidgetAnnotation["getBorderStyle"]>;
    const drawn = normalizeAppearance(base(field, view, font));
    const { width, height } = adjustDimsForRotation(widget.getRectangle(), reduceRotation(mk?.getRotation()));
    const edges = bc && border.width > 0 ? styleEdges(border, bc, mk?.getBackgroundColor(), width, height) : [];
    const finish = (ops: PDFOperator[]) => {
      const out = endingBarePaths(ops);
      // The box is the first group the library draws; the dash goes inside
      // it (the box resets the dash), the style's edges right after it.
      const boxEnd = out.findIndex((op) => op.toString() === "Q");
      if (boxEnd < 0) return [...out, ...edges];
      const boxStart = out.slice(0, boxEnd).map(String).lastIndexOf("q");
      if (border.dash && border.width > 0 && boxStart >= 0 && boxStart < boxEnd) {
        const reset = out.findIndex((op, i) => i > boxStart && i < boxEnd && op.toString().endsWith(" d"));
        if (reset >= 0) out[reset] = setDashPattern(border.dash, 0);
      }
      out.splice(boxEnd + 1, 0, ...edges);
      return out;
    };
    const mapped: Record<string, unknown> = {};
    for (const [state, ops] of Object.entries(drawn)) {
      if (Array.isArray(ops)) mapped[state] = finish(ops as PDFOperator[]);
      else if (ops) mapped[state] = Object.fromEntries(Object.entries(ops as Record<string, PDFOperator[]>).map(([k, v]) => [k, finish(v)]));
    }
    return mapped;
  };
  return wrapped as unknown as P;
}
