import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { PDFArray, PDFDocument, PDFName, PDFString } from "pdf-lib";
import { fillField } from "./fieldOps";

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
  const path = join(mkdtempSync(join(tmpdir(), "choice-")), "form.pdf");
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
