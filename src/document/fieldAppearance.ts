// Field appearances drawn with the border the widget declares: the library's
// drawing reads only /BS /W (0 when absent) and draws every border solid.

import { PDFArray, PDFDict, PDFName, PDFNumber, endPath, normalizeAppearance, setDashPattern } from "pdf-lib";
import type { PDFFont, PDFOperator, PDFWidgetAnnotation } from "pdf-lib";

interface Border {
  width: number;
  dash: number[] | null;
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
    const dashed = bs.lookup(PDFName.of("S")) === PDFName.of("D");
    const d = bs.lookup(PDFName.of("D"));
    const dash = dashed ? (numbers(d instanceof PDFArray ? d : undefined) ?? [3]) : null;
    return { width, dash: dash && dash.some((n) => n > 0) ? dash : null };
  }
  const border = widget.dict.lookup(PDFName.of("Border"));
  if (border instanceof PDFArray && border.size() >= 3) {
    const d = border.size() > 3 ? border.lookup(3) : undefined;
    const dash = numbers(d instanceof PDFArray ? d : undefined);
    return { width: nonNegative(border.lookup(2), 1), dash: dash && dash.some((n) => n > 0) ? dash : null };
  }
  return { width: 1, dash: null };
}

// A box with neither fill nor stroke is left as an unpainted path ("h h"),
// which the next fill (a list's highlight) then paints too; end it instead.
function endingBarePaths(ops: PDFOperator[]): PDFOperator[] {
  return ops.map((op, i) => (i > 0 && op.toString() === "h" && ops[i - 1]!.toString() === "h" ? endPath() : op));
}

type Provider = (field: never, widget: PDFWidgetAnnotation, font: PDFFont) => unknown;

// Wraps one of the library's appearance providers so it draws the declared border.
export function withDeclaredBorder<P extends Provider>(base: P): P {
  const wrapped = (field: never, widget: PDFWidgetAnnotation, font: PDFFont): unknown => {
    const border = declaredBorder(widget);
    // No border colour, no border (the library would stroke a box in black).
    const bc = widget.getAppearanceCharacteristics()?.getBorderColor();
    if (!bc || bc.length === 0) border.width = 0;
    const view = Object.create(widget) as PDFWidgetAnnotation;
    const style = { getWidth: () => border.width };
    view.getBorderStyle = () => style as unknown as ReturnType<PDFWidgetAnnotation["getBorderStyle"]>;
    const drawn = normalizeAppearance(base(field, view, font));
    const dash = border.dash && border.width > 0 ? [setDashPattern(border.dash, 0)] : [];
    const finish = (ops: PDFOperator[]) => [...dash, ...endingBarePaths(ops)];
    const mapped: Record<string, unknown> = {};
    for (const [state, ops] of Object.entries(drawn)) {
      if (Array.isArray(ops)) mapped[state] = finish(ops as PDFOperator[]);
      else if (ops) mapped[state] = Object.fromEntries(Object.entries(ops as Record<string, PDFOperator[]>).map(([k, v]) => [k, finish(v)]));
    }
    return mapped;
  };
  return wrapped as unknown as P;
}
