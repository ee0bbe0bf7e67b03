// Pages and forms other programs write, and what the tests type and read
// back in them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { soffice } from "./office.mjs";

// An A4 page written by Ghostscript: one line of 24 pt Helvetica, its
// baseline 82 pt below the top.
export function makeGhostscriptPage(path, text) {
  const ps = `${path}.ps`;
  writeFileSync(ps, `%!PS\n/Helvetica findfont 24 scalefont setfont 72 760 moveto (${text}) show showpage\n`);
  execFileSync("gs", ["-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sPAPERSIZE=a4", "-sDEVICE=pdfwrite", `-sOutputFile=${path}`, ps]);
}

// A form of the given HTML inputs exported by LibreOffice, under its title.
export function makeLibreOfficeForm(path, title, inputs, { work, env }) {
  const dir = join(work, "lo");
  mkdirSync(dir, { recursive: true });
  const name = title.replace(/\W/g, "");
  const html = join(dir, `${name}.html`);
  writeFileSync(html, `<html><body><h1>${title}</h1><form name="Standard">${inputs}</form></body></html>`);
  const r = soffice(
    ["--infilter=HTML (StarWriter)", "--convert-to", 'pdf:writer_pdf_Export:{"ExportFormFields":{"type":"boolean","value":"true"}}', "--outdir", dir, html],
    { work, env },
  );
  assert.equal(r.status, 0, r.stderr);
  writeFileSync(path, readFileSync(join(dir, `${name}.pdf`)));
}

// The form's values as qpdf reads them.
export function formValues(path) {
  const json = JSON.parse(execFileSync("qpdf", ["--json", "--json-key=acroform", path], { encoding: "utf8" }));
  return Object.fromEntries(json.acroform.fields.map((f) => [f.fullname, f.value]));
}

// Chords that type the text on a US keyboard.
export function chords(text) {
  const named = { " ": "space", ".": "period", "-": "minus" };
  return [...text].map((c) => named[c] ?? (/[A-Z]/.test(c) ? `Shift_L+${c.toLowerCase()}` : c));
}
