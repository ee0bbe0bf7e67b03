import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { PDFArray, PDFDict, PDFDocument, PDFDropdown, PDFName, PDFOptionList, PDFRadioGroup, PDFString } from "pdf-lib";
import { fillField } from "./fieldOps";

const scratch = mkdtempSync(join(tmpdir(), "field-ops-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));
let files = 0;
const scratchFile = () => join(scratch, `form-${++files}.pdf`);

// A form with one choice field whose options carry export values
// ([[a A] [b B] [c C]]), or plain labels.
async function choiceForm(kind: "dropdown" | "list", pairs: boolean): Promise<PDFDocument> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([300, 200]);
  const form = doc.getForm();
  const field = kind === "dropdown" ? form.createDropdown("Plan") : form.createOptionList("Plan");
  field.addOptions(["A", "B", "C"]);
  field.addToPage(page, { x: 20, y: 120, width: 120, height: kind === "dropdown" ? 20 : 60 });
  if (pairs) {
    const opt = doc.context.obj(["a", "b", "c"].map((v) => [PDFString.of(v), PDFString.of(v.toUpperCase())]));
    field.acroField.dict.set(PDFName.of("Opt"), opt as PDFArray);
  }
  return doc;
}

// The field's value and the text its appearance draws, as qpdf and poppler read the saved file.
async function readBack(doc: PDFDocument): Promise<{ value: string; shown: string }> {
  const path = scratchFile();
  writeFileSync(path, await doc.save());
  const json = JSON.parse(execFileSync("qpdf", ["--json", "--json-key=acroform", path], { encoding: "utf8" }));
  const shown = execFileSync("pdftotext", [path, "-"], { encoding: "utf8" }).trim();
  return { value: json.acroform.fields[0].value, shown };
}

describe("a choice made in a choice field", () => {
  it.each<[string, "dropdown" | "list", boolean, string]>([
    ["a drop-down with export values saves the export value", "dropdown", true, "u:b"],
    ["a list with export values saves the export value", "list", true, "u:b"],
    ["a drop-down of plain labels saves the label", "dropdown", false, "u:B"],
  ])("%s and shows the label", async (_name, kind, pairs, value) => {
    const doc = await choiceForm(kind, pairs);
    fillField(doc, { kind: "fillField", name: "Plan", value: "B" });
    const saved = await readBack(doc);
    expect(saved.value).toBe(value);
    expect(saved.shown).toContain("B");
    expect(saved.shown).not.toMatch(/\bb\b/);
  });
});

type Kind = "text" | "dropdown" | "list" | "checkbox" | "radio";
interface Declared {
  bs?: { w: number; dash?: number[]; style?: "B" | "I" | "U" };
  border?: number[];
  bc?: [number, number, number];
  bg?: [number, number, number];
}

// A list is drawn taller, so the chosen row's highlight leaves its first row bare.
const rectOf = (kind: Kind) => ({ x: 20, y: 100, width: 120, height: kind === "list" ? 60 : 24 });

// A one-field form whose widget declares the given border keys; the field's
// value is then changed, so its appearance is drawn again.
async function borderedForm(kind: Kind, declared: Declared): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([300, 200]);
  const form = doc.getForm();
  const field =
    kind === "text"
      ? form.createTextField("F")
      : kind === "dropdown"
        ? form.createDropdown("F")
        : kind === "list"
          ? form.createOptionList("F")
          : kind === "radio"
            ? form.createRadioGroup("F")
            : form.createCheckBox("F");
  if (field instanceof PDFDropdown || field instanceof PDFOptionList) field.addOptions(["A", "B"]);
  const options = { ...rectOf(kind), borderWidth: 0, borderColor: undefined, backgroundColor: undefined };
  if (field instanceof PDFRadioGroup) {
    field.addOptionToPage("A", page, { ...options, x: 200 });
    field.addOptionToPage("B", page, options);
  } else field.addToPage(page, options);
  const widget = field.acroField.getWidgets().at(-1)!;
  const mk = doc.context.obj({}) as PDFDict;
  if (declared.bc) mk.set(PDFName.of("BC"), doc.context.obj(declared.bc));
  if (declared.bg) mk.set(PDFName.of("BG"), doc.context.obj(declared.bg));
  widget.dict.set(PDFName.of("MK"), mk);
  widget.dict.delete(PDFName.of("BS"));
  if (declared.bs) {
    const bs: Record<string, unknown> = { W: declared.bs.w };
    if (declared.bs.dash) Object.assign(bs, { S: PDFName.of("D"), D: declared.bs.dash });
    if (declared.bs.style) bs.S = PDFName.of(declared.bs.style);
    widget.dict.set(PDFName.of("BS"), doc.context.obj(bs as never));
  }
  if (declared.border) widget.dict.set(PDFName.of("Border"), doc.context.obj(declared.border));
  // A button keeps appearances it has; without any it gets new ones.
  if (kind === "checkbox") widget.dict.delete(PDFName.of("AP"));
  // Radio buttons drawn only when on: a button turned off gets new appearances.
  if (kind === "radio")
    for (const w of field.acroField.getWidgets()) for (const k of ["N", "D"]) (w.getAppearances() as unknown as Record<string, PDFDict>)[k === "N" ? "normal" : "down"]?.delete(PDFName.of("Off"));
  fillField(doc, { kind: "fillField", name: "F", value: kind === "checkbox" ? true : "B" });
  return doc.save();
}

// The widget's normal appearance (the "on" state of a box), as qpdf decodes it.
function appearanceStream(path: string): string {
  const json = JSON.parse(
    execFileSync("qpdf", ["--json", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=generalized", path], {
      encoding: "utf8",
      maxBuffer: 64 << 20,
    }),
  );
  const objects = json.qpdf[1] as Record<string, { value?: Record<string, unknown>; stream?: { data: string } }>;
  const widget = Object.values(objects).find((o) => o.value?.["/Subtype"] === "/Widget")!.value!;
  const ap = widget["/AP"] as Record<string, unknown>;
  const n = ap["/N"] as string | Record<string, string>;
  const ref = typeof n === "string" ? n : (n["/On"] ?? n["/Yes"] ?? Object.values(n).find((v) => v !== n["/Off"]))!;
  return Buffer.from(objects[`obj:${ref}`]!.stream!.data, "base64").toString("latin1");
}

// Colour of one pixel of the page drawn at 72 dpi (one pixel a point), top-left origin.
function pixels(path: string): (x: number, y: number) => [number, number, number] {
  const ppm = execFileSync("pdftoppm", ["-r", "72", "-singlefile", path]);
  const header = ppm.subarray(0, 20).toString("latin1").split(/\s+/);
  const width = Number(header[1]);
  const start = ppm.indexOf("255\n") + 4;
  return (x, y) => {
    const i = start + (y * width + x) * 3;
    return [ppm[i]!, ppm[i + 1]!, ppm[i + 2]!];
  };
}

describe("a field's appearance drawn after its value changes", () => {
  const red: [number, number, number] = [1, 0, 0];
  const blue: [number, number, number] = [0, 0, 1];
  // [name, declared keys, stroke width and dash expected in the stream (null: no border), background]
  const cases: [string, Declared, string | null, boolean][] = [
    ["/BS width 3 and a red /BC", { bs: { w: 3 }, bc: red }, "3 w", false],
    ["/Border [0 0 2] without /BS", { border: [0, 0, 2], bc: red }, "2 w", false],
    ["neither /BS nor /Border (width 1)", { bc: red }, "1 w", false],
    ["a dashed /BS", { bs: { w: 2, dash: [3, 2] }, bc: red }, "[3 2] 0 d", false],
    ["a blue /BG and no border colour", { bs: { w: 1 }, bg: blue }, null, true],
    ["a red border over a blue background", { bs: { w: 2 }, bc: red, bg: blue }, "2 w", true],
    ["no border and no background", {}, null, false],
  ];
  const kinds: Kind[] = ["text", "dropdown", "list", "checkbox"];
  it.each(kinds.flatMap((kind) => cases.map(([name, d, stroke, bg]) => [kind, name, d, stroke, bg] as const)))(
    "%s with %s keeps what the widget declares",
    async (kind, _name, declared, stroke, background) => {
      const path = scratchFile();
      writeFileSync(path, await borderedForm(kind, declared));
      const stream = appearanceStream(path);
      if (stroke) {
        expect(stream).toContain("1 0 0 RG");
        expect(stream).toContain(stroke);
      } else expect(stream).not.toContain("1 0 0 RG");
      expect(stream.includes("0 0 1 rg")).toBe(background);

      const at = pixels(path);
      const rect = rectOf(kind);
      const top = 200 - rect.y - rect.height;
      const edge = at(rect.x, top + rect.height / 2);
      const inside = at(rect.x + rect.width - 8, top + 5);
      const isRed = (p: number[]) => p[0]! > 200 && p[1]! < 80 && p[2]! < 80;
      const isBlue = (p: number[]) => p[2]! > 200 && p[0]! < 80 && p[1]! < 80;
      const isWhite = (p: number[]) => p.every((c) => c > 240);
      if (stroke && !stroke.endsWith("d")) expect(isRed(edge)).toBe(true);
      // Dashed: the left edge has red dashes and gaps between them.
      if (stroke?.endsWith("d")) {
        const column = Array.from({ length: rect.height - 4 }, (_, k) => isRed(at(rect.x, top + 2 + k)));
        expect(column).toContain(true);
        expect(column).toContain(false);
      }
      if (!stroke) expect(isRed(edge)).toBe(false);
      if (background) expect(isBlue(inside)).toBe(true);
      else if (kind !== "checkbox") expect(isWhite(inside)).toBe(true);
    },
  );
});

describe("a beveled, inset or underline border drawn again", () => {
  const red: [number, number, number] = [1, 0, 0];
  const blue: [number, number, number] = [0, 0, 1];
  const near = (p: number[], q: number[]) => p.every((c, i) => Math.abs(c - q[i]!) < 24);
  // [style, background, colour of the edge just inside the border: left, top, right, bottom]
  const looks: ["B" | "I" | "U", boolean, number[] | null, number[] | null][] = [
    // Beveled: white above and left, the background at half lightness below and right.
    ["B", true, [255, 255, 255], [0, 0, 128]],
    ["B", false, [255, 255, 255], [128, 128, 128]],
    // Inset: dark grey above and left, light grey below and right.
    ["I", false, [128, 128, 128], [191, 191, 191]],
    // Underline: no box, only the bottom edge.
    ["U", false, null, null],
  ];
  const kinds: Kind[] = ["text", "dropdown", "list", "checkbox"];
  it.each(kinds.flatMap((kind) => looks.map(([style, bg, light, dark]) => [kind, style, bg, light, dark] as const)))(
    "%s with /S /%s (background %s) is drawn in that style",
    async (kind, style, bg, light, dark) => {
      const path = scratchFile();
      writeFileSync(path, await borderedForm(kind, { bs: { w: 3, style }, bc: red, bg: bg ? blue : undefined }));
      // Drawn at 72 dpi: the border's pixels are 0..2 from the edge, the inner edges 3..5.
      const at = pixels(path);
      const rect = rectOf(kind);
      const top = 200 - rect.y - rect.height;
      const bottom = top + rect.height - 1;
      const right = rect.x + rect.width - 1;
      const midX = rect.x + 30;
      const midY = top + Math.floor(rect.height / 2);
      const isRed = (p: number[]) => near(p, [255, 0, 0]);
      if (style === "U") {
        if (kind !== "list") expect(isRed(at(midX, bottom - 1))).toBe(true);
        expect(isRed(at(rect.x + 1, midY))).toBe(false);
        expect(isRed(at(midX, top + 1))).toBe(false);
        expect(isRed(at(right - 1, midY))).toBe(false);
        return;
      }
      for (const p of [at(rect.x + 1, midY), at(midX, top + 1), at(right - 1, midY)]) expect(isRed(p)).toBe(true);
      for (const p of [at(rect.x + 4, midY), at(midX, top + 4)]) expect(near(p, light!)).toBe(true);
      // (A list's chosen row, drawn at the size that fills the list, covers its bottom edge.)
      const lower = kind === "list" ? [] : [at(midX, bottom - 1), at(midX, bottom - 4)];
      expect(near(at(right - 4, midY), dark!)).toBe(true);
      if (lower.length) expect(isRed(lower[0]!) && near(lower[1]!, dark!)).toBe(true);
    },
  );

  it("radio buttons drawn again get the border their /Border declares", async () => {
    const path = scratchFile();
    writeFileSync(path, await borderedForm("radio", { border: [0, 0, 3], bc: red }));
    const at = pixels(path);
    const rect = rectOf("radio");
    const top = 200 - rect.y - rect.height;
    // The circle's left and right ends.
    const cx = rect.x + rect.width / 2;
    const r = Math.min(rect.width, rect.height) / 2;
    expect(near(at(Math.round(cx - r) + 1, top + rect.height / 2), [255, 0, 0])).toBe(true);
    expect(near(at(Math.round(cx + r) - 2, top + rect.height / 2), [255, 0, 0])).toBe(true);
  });
});
