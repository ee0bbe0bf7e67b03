// Replay cost against log length: 10, 100 and 1,000 library ops on a
// 100-page document, each rendered from the original bytes as an edit does.
import { bench, describe } from "vitest";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { EditSession } from "../../src/document/editSession";
import type { EditOp } from "../../src/document/ops";

async function hundredPages(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < 100; i++) {
    const page = doc.addPage([612, 792]);
    for (let line = 0; line < 40; line++) {
      page.drawText(`Page ${i + 1}, line ${line + 1}: the quick brown fox jumps over the lazy dog.`, {
        x: 50, y: 750 - line * 18, size: 11, font,
      });
    }
  }
  return doc.save();
}

// A mix of what users record: drawings, page turns, text, highlights, ink.
function opAt(i: number): EditOp {
  const page = (i * 37) % 100;
  switch (i % 6) {
    case 0: return { kind: "highlight", page, xPts: 50, yPts: 60 + (i % 30) * 20, wPts: 200, hPts: 14, colorHex: "#ffe066", opacity: 0.4 };
    case 1: return { kind: "addText", page, xPts: 60, yPts: 100 + (i % 20) * 25, text: `Note ${i}`, sizePts: 12, colorHex: "#1a1a1a" };
    case 2: return { kind: "rotatePage", index: page, quarterTurns: 1 };
    case 3: return { kind: "whiteout", page, xPts: 300, yPts: 400, wPts: 80, hPts: 20 };
    case 4: return { kind: "rect", page, xPts: 40, yPts: 40, wPts: 120, hPts: 60, colorHex: "#e5342e" };
    default: return { kind: "ink", page, colorHex: "#2255cc", widthPts: 2, points: [[{ x: 100, y: 100 }, { x: 140, y: 120 }, { x: 180, y: 110 }]] };
  }
}

const original = await hundredPages();

// The replay really applies the log: every page turned by the rotations in it.
{
  const out = await PDFDocument.load(await sessionWith(1000).render());
  const turned = out.getPages().filter((p) => p.getRotation().angle !== 0).length;
  if (out.getPageCount() !== 100 || turned === 0) throw new Error("replay did not apply the log");
}

function sessionWith(n: number): EditSession {
  const s = new EditSession(original);
  for (let i = 0; i < n; i++) s.push(opAt(i));
  return s;
}

describe("replay of a 100-page document", () => {
  for (const n of [10, 100, 1000]) {
    const session = sessionWith(n);
    bench(`${n} ops`, async () => {
      await session.render();
    }, { iterations: n === 1000 ? 5 : 10, time: 0 });
  }
});
