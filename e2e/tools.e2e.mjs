// End to end: the Tools panel and the placement tools on a real PDF with a
// form — a highlight, a rectangle, a note, a text box and a typed signature
// placed with the pointer, a text field and a check box filled, an ellipse,
// a turned photo and an uploaded signature added, the file saved and opened
// again; the saved file read back by qpdf, mutool and pdfimages.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, rgb, StandardFonts } from "pdf-lib";
import { chords, makeLibreOfficeForm } from "./support/filled.mjs";
import { launchAgain, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const { binary, outDir, work, env } = testSetup("tools-");
const WINDOW_TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);

// One Letter page with a heading, a text field "Name" and a check box "Agree".
async function makeForm(path) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  page.drawText("Membership form", { x: 72, y: 720, size: 24, font });
  page.drawText("Name:", { x: 72, y: 606, size: 12, font });
  page.drawText("I agree to the terms", { x: 100, y: 556, size: 12, font });
  const form = doc.getForm();
  form.createTextField("Name").addToPage(page, { x: 120, y: 600, width: 200, height: 22 });
  form.createCheckBox("Agree").addToPage(page, { x: 72, y: 552, width: 16, height: 16 });
  writeFileSync(path, await doc.save());
}

// A landscape 160 × 80 JPEG (rendered by poppler) marked with EXIF
// orientation 6: shown upright it is 80 × 160, portrait.
async function makeTurnedJpeg(path) {
  const doc = await PDFDocument.create();
  const page = doc.addPage([160, 80]);
  page.drawRectangle({ x: 0, y: 0, width: 80, height: 80, color: rgb(0.8, 0.1, 0.1) });
  page.drawRectangle({ x: 80, y: 0, width: 80, height: 80, color: rgb(0.1, 0.2, 0.8) });
  const pdf = `${path}.pdf`;
  writeFileSync(pdf, await doc.save());
  execFileSync("pdftoppm", ["-jpeg", "-r", "72", "-singlefile", pdf, path.replace(/\.jpg$/, "")]);
  const jpeg = readFileSync(path);
  const tiff = [0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0];
  const app1 = [0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
  const len = app1.length + 2;
  writeFileSync(path, Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe1, len >> 8, len & 0xff, ...app1]), jpeg.subarray(2)]));
}

// Width and height of each image pdfimages lists in the file, with its encoding.
function listedImages(path) {
  const rows = execFileSync("pdfimages", ["-list", path], { encoding: "utf8" }).trim().split("\n").slice(2);
  return rows.map((r) => r.trim().split(/\s+/)).map((c) => ({ type: c[2], width: Number(c[3]), height: Number(c[4]), enc: c[8] }));
}

// The first page's annotation subtypes and the form's values, as qpdf reads them.
function annotations(path) {
  const json = JSON.parse(execFileSync("qpdf", ["--json", "--json-key=pages", "--json-key=acroform", "--json-key=qpdf", path], { encoding: "utf8" }));
  const objects = json.qpdf[1];
  const value = (ref) => objects[`obj:${ref}`].value;
  const annots = value(json.pages[0].object)["/Annots"] ?? [];
  const fields = Object.fromEntries(json.acroform.fields.map((f) => [f.fullname, f.value]));
  return { subtypes: annots.map((ref) => value(ref)["/Subtype"]), fields };
}

describe("annotation, form-filling and signature tools", () => {
  let driver;
  const pdf = join(work, "Membership.pdf");
  const shot = async (name) => writeFileSync(join(outDir, name), await driver.screenshot());
  const js = (script, args) => driver.execute(script, args);
  const pageBox = () => js("const r = document.querySelector('.viewer .page[data-page-index=\"0\"]').getBoundingClientRect(); return [r.left, r.top];");
  // A press, an optional drag and a release at points of page 1 (CSS pixels from its corner).
  const pointer = async (from, to = from) => {
    const [left, top] = await pageBox();
    const at = ([px, py]) => ({ type: "pointerMove", origin: "viewport", x: Math.round(left + px), y: Math.round(top + py) });
    await driver.request("POST", driver.s("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        at(from), { type: "pointerDown", button: 0 }, { ...at(to), duration: 150 }, { type: "pointerUp", button: 0 }] }],
    });
    await driver.request("DELETE", driver.s("/actions"));
  };
  const ops = () => js("const s = window.__qvController.pipeline.editSessions.get(window.__qvController.activeDocId()); return s ? s.ops.map((o) => o.kind) : [];");
  const waitOps = (n) => waitFor(`${n} edits`, async () => (await ops()).length === n);
  // While Edit PDF is active the format panel stands in the list's place:
  // its back button returns to the list first.
  const clickRow = (label) =>
    js(
      "document.querySelector('.format-panel button[aria-label=\"Back to all tools\"]')?.click(); const b = [...document.querySelectorAll('.tools-panel .tool-row')].find((e) => e.textContent === arguments[0]); b.click(); return !!b;",
      [label],
    );
  const key = (keys) => assert.equal(x("key", WINDOW_TITLE, keys), "");
  // Short paths typed into the system's Open dialog.
  const picks = `/tmp/qv${process.pid}`;
  const photo = join(picks, "turned.jpg");
  const broken = join(picks, "broken.jpg");
  const KEYSYMS = { "/": "slash", ".": "period", "-": "minus" };
  const answerOpen = (path) => {
    assert.equal(x("wait", "Open"), "");
    assert.equal(x("key", "Open", ...[...path].map((c) => KEYSYMS[c] ?? c), "Return"), "");
    assert.equal(x("gone", "Open"), "");
  };

  before(async () => {
    await makeForm(pdf);
    mkdirSync(picks, { recursive: true });
    await makeTurnedJpeg(photo);
    // The start of a JPEG without its frame: told a JPEG by its bytes, yet undecodable.
    writeFileSync(broken, readFileSync(photo).subarray(0, 40));
    driver = await startShell(binary, env);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the page image", () => js("const i = document.querySelector('.viewer .page img'); return !!i && i.complete && i.naturalWidth > 0;"));
  });

  after(async () => {
    if (driver) await driver.close();
    rmSync(picks, { recursive: true, force: true });
  });

  it("opens the Tools panel from the Annotate mode with the highlight tool armed", async () => {
    await driver.click('.workspace-mode:nth-child(3)');
    await waitFor("the Tools panel", () => js("return !!document.querySelector('.tools-panel .tool-row.active');"));
    const rows = await js("return [...document.querySelectorAll('.tools-panel .tool-row')].map((r) => r.textContent + (r.disabled ? ' (off)' : ''));");
    assert.ok(rows.includes("Highlight") && rows.includes("Fill & Sign") && rows.includes("Add signature"), rows.join(", "));
    assert.equal(await js("return document.querySelector('.tool-options-bar-hint').textContent;"), "Drag over a page to highlight it.");
    assert.ok(await js("return !!document.querySelector('.placement-surface');"));
  });

  it("highlights the heading, draws a rectangle and places a note", async () => {
    await pointer([90, 80], [420, 110]);
    await waitOps(1);
    assert.ok(await clickRow("Shapes"));
    await pointer([90, 400], [400, 480]);
    await waitFor("the pending rectangle", () => js("return !!document.querySelector('.placement-box-rect');"));
    await shot("tools-rectangle-pending.png");
    await driver.click('.tool-options-bar-actions .btn-primary');
    await waitOps(2);
    assert.ok(await clickRow("Sticky note"));
    await pointer([450, 300]);
    await waitFor("the note's field", () => js("return document.activeElement?.classList.contains('placement-note-input');"));
    await driver.type(".placement-note-input", "Check totals\uE007");
    await waitOps(3);
  });

  it("adds a text box with the Edit PDF tool", async () => {
    assert.ok(await clickRow("Edit PDF"));
    // The tool starts in its Edit text mode; Add text places text boxes.
    await waitFor("the edit mode", () => js("return document.querySelector('.tool-options-bar-hint')?.textContent === 'Click text on the page to edit it in place.';"));
    await driver.click(".tool-options-mode-toggle button:nth-child(2)");
    await waitFor("the add mode", () => js("return document.querySelector('.tool-options-bar-hint').textContent === 'Click a page to place a text box.';"));
    await pointer([90, 520]);
    await waitFor("the text field", () => js("return document.activeElement?.classList.contains('placement-text-input');"));
    await driver.type(".placement-text-input", "Approved by Ann\uE007");
    await waitOps(4);
  });

  it("types a signature in a handwriting face and places it", async () => {
    assert.ok(await clickRow("Add signature"));
    await waitFor("the signature dialog", () => js("return !!document.querySelector('.signature-dialog');"));
    await driver.type(".signature-dialog-type-input", "Ann Example");
    assert.equal(await js("return document.querySelector('.signature-dialog-initials-input').value;"), "AE");
    await driver.click('.signature-dialog-style-card[aria-label="Great Vibes"]');
    await shot("tools-signature-dialog.png");
    await driver.click(".signature-dialog-actions .btn-primary");
    await waitFor("the dialog closed, the pages armed", () => js("return !document.querySelector('.signature-dialog') && !!document.querySelector('.placement-surface');"));
    await pointer([450, 520]);
    await waitFor("the pending signature", () => js("return !!document.querySelector('.placement-box-signature .placement-image-preview');"));
    await shot("tools-signature-pending.png");
    key("Return");
    await waitOps(5);
    const saved = await js("return JSON.parse(localStorage.getItem('qvpdf.signatures')).map((e) => e.kind);");
    assert.deepEqual(saved, ["signature", "initials"]);
    assert.deepEqual(await ops(), ["highlight", "rect", "note", "addText", "signature"]);
  });

  it("draws a stroke, stamps the page and whites out a word from the dock and the panel", async () => {
    await driver.click('.workspace-mode:nth-child(3)');
    await waitFor("the Annotate shortcuts", () => js("return document.querySelectorAll('.workspace-shortcut').length === 3;"));
    await driver.click('.workspace-shortcut:nth-child(3)');
    await waitFor("the Draw tool", () => js("return document.querySelector('.tool-options-bar-label')?.textContent === 'Draw';"));
    await driver.click('.tool-options-width[aria-label="4pt"]');
    await pointer([700, 120], [760, 180]);
    await waitFor("the pending drawing", () => js("return document.querySelectorAll('.placement-ink-preview polyline').length === 1;"));
    key("Return");
    await waitOps(6);
    assert.ok(await clickRow("Stamp"));
    await driver.click('.tool-options-stamp-chip:nth-child(2)');
    await pointer([760, 560]);
    await waitOps(7);
    assert.ok(await clickRow("Whiteout"));
    await pointer([700, 250], [760, 270]);
    await waitFor("the pending whiteout", () => js("return !!document.querySelector('.placement-box-whiteout');"));
    await driver.click(".tool-options-bar-actions .btn-primary");
    await waitOps(8);
    await shot("tools-draw-stamp-whiteout.png");
    assert.deepEqual((await ops()).slice(5), ["ink", "stamp", "whiteout"]);
  });

  it("fills the text field and the check box with Fill & Sign", async () => {
    assert.ok(await clickRow("Fill & Sign"));
    await waitFor("the form inputs", () => js("return !!document.querySelector('.form-field-input') && !!document.querySelector('.form-field-checkbox');"));
    await waitFor("the Fill & Sign hint", () => js("return document.querySelector('.tool-options-bar-hint').textContent === 'Type in a highlighted area, then apply your entries.';"));
    await driver.type('.form-field-input[aria-label="Name"]', "Ann Example");
    await driver.pointerClick('.form-field-checkbox[aria-label="Agree"]');
    await shot("tools-fill-sign.png");
    await driver.click(".tool-options-bar-actions .btn-primary");
    await waitOps(10);
    // The inputs are made again from the fields as the document now holds them.
    await waitFor("the applied values in the form layer", () =>
      js("const i = document.querySelector('.form-field-input[aria-label=\"Name\"]'); const c = document.querySelector('.form-field-checkbox'); return !!i && i.value === 'Ann Example' && c.checked && document.querySelector('.tool-options-bar-actions .btn-primary').disabled;"),
    );
  });

  it("draws an ellipse and adds a turned photo upright", async () => {
    assert.ok(await clickRow("Shapes"));
    await driver.click(".tool-options-shape-toggle button:nth-child(2)");
    await waitFor("the ellipse armed", () => js("return document.querySelector('.tool-options-shape-toggle button:nth-child(2)').getAttribute('aria-pressed') === 'true';"));
    await pointer([450, 380], [600, 440]);
    await waitFor("the pending ellipse", () => js("return !!document.querySelector('.placement-box-ellipse');"));
    await driver.click(".tool-options-bar-actions .btn-primary");
    await waitOps(11);
    assert.ok(await clickRow("Add image"));
    answerOpen(photo);
    await waitFor("the image's name", () => js("return document.querySelector('.tool-options-filename')?.textContent === 'turned.jpg';"));
    await pointer([620, 300], [680, 420]);
    await waitFor("the pending image", () => js("return !!document.querySelector('.placement-box-image .placement-image-preview');"));
    const [w, h] = await js("const r = document.querySelector('.placement-box-image').getBoundingClientRect(); return [r.width, r.height];");
    assert.ok(w < h, `the pending box is ${w} × ${h}`);
    await shot("tools-image-pending.png");
    key("Return");
    await waitOps(12);
  });

  it("uploads a JPEG signature, which is kept and placed as PNG", async () => {
    assert.ok(await clickRow("Add signature"));
    await waitFor("the signature dialog", () => js("return !!document.querySelector('.signature-dialog');"));
    await driver.click('.signature-dialog-tab:nth-child(3)');
    await waitFor("the Upload tab", () => js("return !!document.querySelector('.signature-dialog-upload-slot');"));
    await driver.click(".signature-dialog-upload-slot:nth-child(1) .btn-secondary");
    answerOpen(broken);
    await waitFor("the error", () => js("return document.querySelector('.signature-dialog-error')?.textContent === 'Could not read this image file.';"));
    assert.equal(await js("return document.querySelector('.signature-dialog-actions .btn-primary').disabled;"), true);
    await driver.click(".signature-dialog-upload-slot:nth-child(1) .btn-secondary");
    answerOpen(photo);
    await waitFor("the preview", () => js("const i = document.querySelector('.signature-dialog-upload-preview'); return !!i && i.complete && i.naturalWidth > 0;"));
    assert.equal(await js("return document.querySelector('.signature-dialog-upload-slot .btn-secondary').textContent;"), "Change file…");
    assert.equal(await js("return document.querySelector('.signature-dialog-error');"), null);
    await shot("tools-signature-upload.png");
    await driver.click(".signature-dialog-actions .btn-primary");
    await waitFor("the dialog closed, the pages armed", () => js("return !document.querySelector('.signature-dialog') && !!document.querySelector('.placement-surface');"));
    const newest = await js("return JSON.parse(localStorage.getItem('qvpdf.signatures'))[0];");
    assert.equal(newest.kind, "signature");
    assert.match(newest.dataUrl, /^data:image\/png;base64,/);
    await pointer([250, 300]);
    await waitFor("the pending signature", () => js("return !!document.querySelector('.placement-box-signature .placement-image-preview');"));
    key("Return");
    await waitOps(13);
    assert.deepEqual((await ops()).slice(10), ["ellipse", "addImage", "signature"]);
  });

  it("saves, and the saved file holds the marks, the values and the typed text", async () => {
    key("Control_L+s");
    await waitFor("the tab saved", () => js("return window.__qvController.activeTab().dirty === false;"));
    await shot("tools-saved.png");
    const { subtypes, fields } = annotations(pdf);
    // The marks are drawn into the page; the page's annotations are the form's two widgets.
    assert.deepEqual(subtypes, ["/Widget", "/Widget"]);
    assert.equal(fields.Name, "u:Ann Example");
    assert.equal(fields.Agree, "/Yes");
    const text = execFileSync("mutool", ["draw", "-F", "txt", pdf, "1"], { encoding: "utf8" });
    for (const words of ["Membership form", "Check totals", "Approved by Ann", "DRAFT"]) assert.ok(text.includes(words), text);
    const images = listedImages(pdf).filter((i) => i.type === "image");
    assert.equal(images.length, 3, JSON.stringify(images));
    const photoImages = images.filter((i) => i.enc === "jpeg");
    assert.equal(photoImages.length, 1, JSON.stringify(images));
    assert.ok(photoImages[0].width < photoImages[0].height, JSON.stringify(photoImages[0]));
  });

  it("opens the saved file again with its values in the form", async () => {
    key("Control_L+w");
    await waitFor("home", () => js("return window.__qvController.activeTab() === null;"));
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the page image", () => js("const i = document.querySelector('.viewer .page img'); return !!i && i.complete && i.naturalWidth > 0;"));
    await waitFor("the Tools panel", () => js("return !!document.querySelector('.tools-panel');"));
    assert.ok(await clickRow("Fill & Sign"));
    await waitFor("the saved values", () =>
      js("const i = document.querySelector('.form-field-input[aria-label=\"Name\"]'); const c = document.querySelector('.form-field-checkbox'); return !!i && i.value === 'Ann Example' && c.checked;"),
    );
    await shot("tools-reopened.png");
  });

  // A LibreOffice form whose ZIP field holds five characters (/MaxLen 5):
  // keys typed past the limit go nowhere, the other field and a stamp
  // placed after them are saved with it.
  it("holds a LibreOffice field to its length limit as keys are typed, and saves it with the stamp placed after", async () => {
    const order = join(work, "Order.pdf");
    makeLibreOfficeForm(order, "Order", '<p>ZIP <input type="text" name="Zip" maxlength="5"></p><p>City <input type="text" name="City"></p>', { work, env });
    assert.match(execFileSync("qpdf", ["--qdf", "--object-streams=disable", order, "-"], { encoding: "latin1" }), /\/MaxLen 5/);
    const run = await launchAgain(binary, [order], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the Order tab", () => js("return window.__qvController.activeTab()?.name === 'Order';"));
    await waitFor("the page image", () => js("const i = document.querySelector('.viewer .page img'); return !!i && i.complete && i.naturalWidth > 0;"));
    await waitFor("the Tools panel", () => js("return !!document.querySelector('.tools-panel');"));
    assert.ok(await clickRow("Fill & Sign"));
    const input = (name) => `.form-field-input[aria-label="${name}"]`;
    await waitFor("the form inputs", () => js(`return !!document.querySelector('${input("Zip")}') && !!document.querySelector('${input("City")}');`));
    await driver.pointerClick(input("Zip"));
    assert.equal(x("key", WINDOW_TITLE, ...chords("123456789")), "");
    await driver.pointerClick(input("City"));
    assert.equal(x("key", WINDOW_TITLE, ...chords("Oslo")), "");
    await waitFor("the city typed", () => js(`return document.querySelector('${input("City")}').value === 'Oslo';`));
    assert.equal(await js(`return document.querySelector('${input("Zip")}').value;`), "12345");
    await shot("tools-limited-typed.png");
    const before = (await ops()).length;
    assert.ok(await clickRow("Stamp"));
    await driver.click('.tool-options-stamp-chip:nth-child(2)');
    await pointer([400, 500]);
    await waitFor("the stamp", async () => (await ops()).includes("stamp") && (await ops()).length > before);
    key("Control_L+s");
    await waitFor("the tab saved", () => js("return window.__qvController.activeTab().dirty === false;"));
    await shot("tools-limited-saved.png");
    const { fields } = annotations(order);
    assert.equal(fields.Zip, "u:12345");
    assert.equal(fields.City, "u:Oslo");
    assert.match(execFileSync("pdftotext", [order, "-"], { encoding: "utf8" }), /DRAFT/);
  });
});
