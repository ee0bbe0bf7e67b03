// One pass of the PDF library over a run of consecutive library ops: one load,
// every op in order, one save.

import { StandardFonts, type PDFDocument, type PDFFont } from "pdf-lib";
import { DRAW_KINDS, drawOp, type DrawKind, type Fonts } from "./drawOps";
import { fillField } from "./fieldOps";
import { describeOp, type EditOp, type OpOfKind } from "./ops";
import { loadPdf, savePdf } from "./pdfHelpers";
import { cropPages, deletePage, insertPages, movePage, replacePages, rotatePage, setPageLabels } from "./pageOps";

function lazyFonts(doc: PDFDocument): Fonts {
  let regular: Promise<PDFFont> | null = null;
  let bold: Promise<PDFFont> | null = null;
  return {
    regular: () => (regular ??= doc.embedFont(StandardFonts.Helvetica)),
    bold: () => (bold ??= doc.embedFont(StandardFonts.HelveticaBold)),
  };
}

async function applyOp(doc: PDFDocument, op: EditOp, fonts: Fonts): Promise<void> {
  switch (op.kind) {
    case "deletePage":
      return deletePage(doc, op);
    case "rotatePage":
      return rotatePage(doc, op);
    case "movePage":
      return movePage(doc, op);
    case "insertPages":
      return insertPages(doc, op);
    case "replacePages":
      return replacePages(doc, op);
    case "cropPages":
      return cropPages(doc, op);
    case "setPageLabels":
      return setPageLabels(doc, op);
    case "fillField":
      return fillField(doc, op);
    case "text-edit":
    case "ocr-page":
    case "set-metadata":
      throw new Error(`${op.kind} ops are executed by the engine, not replayed with the PDF library`);
  }
  if (DRAW_KINDS.has((op as EditOp).kind)) return drawOp(doc, op as OpOfKind<DrawKind>, fonts);
  throw new Error(`unhandled EditOp kind: ${describeOp(op)}`);
}

// Replays the ops on the bytes; fails with the first op's failure.
export async function replayLibraryRun(bytes: Uint8Array, ops: readonly EditOp[]): Promise<Uint8Array> {
  const doc = await loadPdf(bytes);
  const fonts = lazyFonts(doc);
  for (const op of ops) await applyOp(doc, op, fonts);
  return await savePdf(doc);
}
