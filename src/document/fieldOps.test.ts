import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { PDFArray, PDFDict, PDFDocument, PDFDropdown, PDFName, PDFOptionList, PDFString } from "pdf-lib";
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

type Kind = "text" | "dropdown" | "list" | "checkbox";
interface Declared {
  bs?: { w: number; dash?: number[] };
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
          : form.createCheckBox("F");
  if (field instanceof PDFDropdown || field instanceof PDFOptionList) field.addOptions(["A", "B"]);
  field.addToPage(page, { ...rectOf(kind), borderWidth: 0, borderColor: undefined, backgroundColor: undefined });
  const widget = field.acroField.getWidgets()[0];
  const mk = doc.context.obj({}) as PDFDict;
  if (declared.bc) mk.set(PDFName.of("BC"), doc.context.obj(declared.bc));
  if (declared.bg) mk.set(PDFName.of("BG"), doc.context.obj(declared.bg));
  widget.dict.set(PDFName.of("MK"), mk);
  widget.dict.delete(PDFName.of("BS"));
  if (declared.bs) {
    const bs: Record<string, unknown> = { W: declared.bs.w };
    if (declared.bs.dash) Object.assign(bs, { S: PDFName.of("D"), D: declared.bs.dash });
    widget.dict.set(PDFName.of("BS"), doc.context.obj(bs as never));
  }
  if (declared.border) widget.dict.set(PDFName.of("Border"), doc.context.obj(declared.border));
  // A box keeps appearances it has; without any it gets new ones.
  if (kind === "checkbox") widget.dict.delete(PDFName.of("AP"));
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
      if (!stroke) expect(isRed(edge)).toBe(false);
      if (background) expect(isBlue(inside)).toBe(true);
      else if (kind !== "checkbox") expect(isWhite(inside)).toBe(true);
    },
  );
});
