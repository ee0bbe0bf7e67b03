import { describe, expect, it } from "vitest";
import { PDFDocument } from "pdf-lib";
import { stubImageToPdf } from "../testing/pdfs";
import { scannedPagesToPdf } from "./bridgeScanner";

// A grey PNG of the size, made with pdf-lib's own reader in mind (one IDAT).
async function png(width: number, height: number): Promise<Uint8Array> {
  const { deflateSync } = await import("node:zlib");
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Uint8Array) => {
    let c = 0xffffffff;
    for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Uint8Array) => {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    out.set(new TextEncoder().encode(type), 4);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc(out.subarray(4, 8 + data.length)));
    return out;
  };
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  header.set([8, 0, 0, 0, 0], 8);
  const rows = new Uint8Array((width + 1) * height).fill(128);
  for (let y = 0; y < height; y++) rows[y * (width + 1)] = 0;
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", new Uint8Array())];
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all;
}

describe("scanned pages", () => {
  it("become one PDF, a page each, in the order scanned", async () => {
    const files = new Map([
      ["/tmp/qvpdf-scan-1/scan-1.png", await png(157, 196)],
      ["/tmp/qvpdf-scan-1/scan-2.png", await png(40, 30)],
    ]);
    const read: string[] = [];
    const pdf = await scannedPagesToPdf([...files.keys()], {
      readDocumentBytes: async (path) => {
        read.push(path);
        return files.get(path)!;
      },
      imageToPdf: stubImageToPdf,
    });
    expect(read).toEqual([...files.keys()]);
    const doc = await PDFDocument.load(pdf);
    expect(doc.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual([
      [157, 196],
      [40, 30],
    ]);
  });
});
