// End to end: a word edited in place by clicking into it and typing, the
// page drawn again, the edit undone and redone; an image-only page
// recognised and one of its words found with search; a line restyled from
// the format panel, saved, and read back with poppler; a page of a
// password-opened file recognised and saved, still protected.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { launchAgain, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { soffice } from "./support/office.mjs";
import { chords } from "./support/filled.mjs";

const { binary, outDir, work, env } = testSetup("textflows-");
const x = xkeysRunner(env);

// A Writer letter exported by LibreOffice: a justified paragraph of 11.04 pt
// Liberation Sans (its spaces stretched, its baselines rounded to 0.1 pt).
// `ragged`: its lines set apart by hard breaks instead, left-aligned, each
// its own length.
function makeLetter(path, ragged = false) {
  const ns =
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" ' +
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"';
  const prose =
    "Harbour towns keep their ferries running through the winter months while the bakeries open before dawn. " +
    "The village council met on Sunday to discuss the festival, the new pavement and the price of apples. " +
    "Thomas carried the breakfast trays across the square and waved at the fishermen mending their nets.";
  const fodt =
    `<?xml version="1.0" encoding="UTF-8"?><office:document ${ns} office:mimetype="application/vnd.oasis.opendocument.text">` +
    `<office:automatic-styles><style:style style:name="P" style:family="paragraph"><style:paragraph-properties fo:text-align="${ragged ? "start" : "justify"}"/>` +
    '<style:text-properties fo:font-family="Liberation Sans" fo:font-size="11.04pt"/></style:style></office:automatic-styles>' +
    `<office:body><office:text><text:p text:style-name="P">${ragged ? RAGGED.join("<text:line-break/>") : prose}</text:p></office:text></office:body></office:document>`;
  const dir = join(work, "letter");
  mkdirSync(dir, { recursive: true });
  const name = ragged ? "Ragged" : "Letter";
  writeFileSync(join(dir, `${name}.fodt`), fodt);
  const r = soffice(["--convert-to", "pdf", "--outdir", dir, join(dir, `${name}.fodt`)], { work, env });
  assert.equal(r.status, 0, r.stderr);
  writeFileSync(path, readFileSync(join(dir, `${name}.pdf`)));
}

// Seven lines of a poem, each its own length.
const RAGGED = [
  "The harbour lamps are lit at five",
  "when ferries turn for home,",
  "and gulls complain above the nets",
  "the fishermen have mended;",
  "the bakery keeps its door ajar",
  "for anyone still walking,",
  "and the tide comes quietly in.",
];

// Each line of page 1 as mutool reads it: its box and the sizes of its fonts.
function stextLines(path) {
  const xml = execFileSync("mutool", ["draw", "-q", "-F", "stext", "-o", "-", path], { encoding: "utf8" });
  return [...xml.matchAll(/<line bbox="([\d. -]+)"[^>]*>([\s\S]*?)<\/line>/g)].map((m) => {
    const [x0, y0, x1, y1] = m[1].trim().split(/\s+/).map(Number);
    const sizes = [...new Set([...m[2].matchAll(/<font name="[^"]+" size="([\d.]+)"/g)].map((f) => Number(f[1])))];
    return { x0, y0, x1, y1, sizes };
  });
}

const pdflatex = spawnSync("pdflatex", ["--version"]).status === 0;

// pdfTeX's page: a justified paragraph of CMR10 at 10.91 pt, a font without
// a space (the words are set apart by position alone).
function makeTexPage(path) {
  const dir = join(work, "tex");
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, "Paper.tex"),
    "\\documentclass[11pt]{article}\n\\pdfpagewidth=612bp \\pdfpageheight=792bp\n\\pagestyle{empty}\n\\begin{document}\n" +
      "The quick brown fox jumps over the lazy dog while the patient zebrafinch watches from a branch. " +
      "Every sentence here is long enough to wrap onto another line, so that the paragraph is justified " +
      "and its word gaps are stretched to fill the measure.\n\\end{document}\n",
  );
  const r = spawnSync("pdflatex", ["-interaction=nonstopmode", "-halt-on-error", "-output-directory", dir, join(dir, "Paper.tex")], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stdout);
  copyFileSync(join(dir, "Paper.pdf"), path);
}

// The words of page 1 with their boxes, as poppler reads them.
function wordsOf(path) {
  return [...execFileSync("pdftotext", ["-bbox", "-f", "1", "-l", "1", path, "-"], { encoding: "utf8" }).matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map(
    (m) => ({ xMin: +m[1], yMin: +m[2], xMax: +m[3], yMax: +m[4], text: m[5] }),
  );
}

// Page 1 carries real text; page 2 only a picture of two words.
// One line of Times-Roman.
async function makeMemo(path) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.TimesRoman);
  const page = doc.addPage([612, 792]);
  page.drawText("Meeting notes for Tuesday", { x: 72, y: 700, size: 14, font });
  writeFileSync(path, await doc.save());
}

async function makePdf(path) {
  const png = join(work, "scan.png");
  execFileSync("convert", ["-size", "2550x600", "xc:white", "-fill", "black", "-font", "DejaVu-Sans", "-pointsize", "160", "-draw", "text 120,380 'HARBOR LANTERN'", png]);
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  page.drawText("Quarterly report draft", { x: 72, y: 700, size: 24, font });
  const scan = doc.addPage([612, 792]);
  const image = await doc.embedPng(readFileSync(png));
  scan.drawImage(image, { x: 0, y: 600, width: 612, height: 144 });
  writeFileSync(path, await doc.save());
}

describe("text editing and recognition", () => {
  let driver;
  const pdf = join(work, "Report.pdf");
  const shot = async (name) => writeFileSync(join(outDir, name), await driver.screenshot());
  const js = (script, args) => driver.execute(script, args);
  const ops = () => js("const c = window.__qvController; const s = c.pipeline.editSessions.get(c.activeDocId()); return s ? s.appliedOps().map((o) => o.kind) : [];");
  const pageImage = (i) => js(`const img = document.querySelector('.viewer .page[data-page-index="${i}"] img'); return img && img.complete ? img.src : null;`);
  // A click at a point of a page given in PDF points from its top-left corner.
  const clickAt = async (pageIndex, xPts, yPts) => {
    const [left, top, scale] = await js(
      `const r = document.querySelector('.viewer .page[data-page-index="${pageIndex}"]').getBoundingClientRect(); return [r.left, r.top, r.width / 612];`,
    );
    const at = { type: "pointerMove", origin: "viewport", x: Math.round(left + xPts * scale), y: Math.round(top + yPts * scale) };
    await driver.request("POST", driver.s("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [at, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }],
    });
    await driver.request("DELETE", driver.s("/actions"));
  };
  const step = (flow) => driver.executeAsync(`const done = arguments[0]; window.__qvController.pipeline.${flow}().then(done, (e) => done(String(e)));`);
  const search = async (word) => {
    await js("const i = document.querySelector('.find-bar input'); if (i) { i.focus(); i.select(); } return true;");
    await driver.type(".find-bar input", word);
  };

  before(async () => {
    await makePdf(pdf);
    driver = await startShell(binary, env);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the page image", async () => !!(await pageImage(0)));
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("edits a word by clicking into it and typing, then undoes and redoes it", async () => {
    await js("window.__qvController.openToolsPanel(); return true;");
    await waitFor("the Tools panel", () => js("return !!document.querySelector('.tools-panel');"));
    await js("[...document.querySelectorAll('.tools-panel .tool-row')].find((e) => e.textContent === 'Edit PDF').click(); return true;");
    await waitFor("the Edit text mode", () => js("const b = [...document.querySelectorAll('.tool-options-mode')].find((e) => e.textContent === 'Edit text'); return !!b && !b.disabled;"));
    await js("[...document.querySelectorAll('.tool-options-mode')].find((e) => e.textContent === 'Edit text').click(); return true;");
    await waitFor("the editable boxes", () => js("return document.querySelectorAll('.text-edit-layer[data-page=\"0\"] .text-edit-box-editable').length === 1;"));
    await clickAt(0, 120, 80);
    await waitFor("the selected box", () => js("return !!document.querySelector('.text-edit-box-selected');"));
    await clickAt(0, 120, 80);
    await waitFor("the editor", () => js("return document.activeElement?.getAttribute('aria-label') === 'Edit text';"));
    assert.equal(await js("return document.activeElement.textContent;"), "Quarterly report draft");
    await shot("textflows-editor.png");
    const before = await pageImage(0);
    await driver.type(".text-edit-editor", "\uE003\uE003\uE003\uE003\uE003final");
    await clickAt(0, 300, 500);
    await waitFor("the text edit", async () => (await ops()).join() === "text-edit");
    await waitFor("the page drawn again", async () => {
      const now = await pageImage(0);
      return !!now && now !== before;
    });
    await shot("textflows-edited.png");
    const edited = await pageImage(0);
    assert.equal(await step("handleUndo"), true);
    assert.deepEqual(await ops(), []);
    await waitFor("the original page", async () => {
      const now = await pageImage(0);
      return !!now && now !== edited;
    });
    await shot("textflows-undone.png");
    assert.equal(await step("handleRedo"), true);
    assert.deepEqual(await ops(), ["text-edit"]);
    await shot("textflows-redone.png");
  });

  it("recognises the image-only page and finds one of its words with search", async () => {
    await js("document.querySelector('.format-panel button[aria-label=\"Back to all tools\"]').click(); return true;");
    await waitFor("the recognition row", () => js("return [...document.querySelectorAll('.tool-row-ocr-action')].some((b) => b.textContent === 'All pages' && !b.disabled);"));
    await js("[...document.querySelectorAll('.tool-row-ocr-action')].find((b) => b.textContent === 'All pages').click(); return true;");
    await waitFor("the recognised layer", async () => (await ops()).join() === "text-edit,ocr-page", { timeoutMs: 120000 });
    await waitFor("recognition finished", () => js("const c = window.__qvController; return !c.pipeline.textEditBusyDocs.has(c.activeDocId());"), { timeoutMs: 120000 });
    await js("document.querySelector('.icon-rail button[aria-label=\"Search\"]').click(); return true;");
    await waitFor("the find bar", () => js("return !!document.querySelector('.find-bar input');"));
    await search("LANTERN");
    await waitFor("the hit", async () => /^1 of 1$/.test(await js("return document.querySelector('.find-bar-counter')?.textContent ?? '';")));
    await shot("textflows-recognised.png");
  });

  it("restyles a line from the format panel, saves it and leaves it in the file", async () => {
    const memo = join(work, "Memo.pdf");
    await makeMemo(memo);
    const run = await launchAgain(binary, [memo], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the memo tab", () => js("return window.__qvController.activeTab()?.name === 'Memo';"));
    await waitFor("the memo page", async () => !!(await pageImage(0)));
    await js("window.__qvController.openToolsPanel(); return true;");
    await waitFor("the Tools panel", () => js("return !!document.querySelector('.tools-panel .tool-row');"));
    const panel = (css) => js(`const e = document.querySelector(${JSON.stringify(`.format-panel ${css}`)}); return e ? { text: e.textContent, disabled: !!e.disabled, title: e.title, pressed: e.getAttribute('aria-pressed'), value: e.value } : null;`);
    await js("[...document.querySelectorAll('.tools-panel .tool-row')].find((e) => e.textContent === 'Edit PDF').click(); return true;");
    await waitFor("the format panel", () => js("return !!document.querySelector('.format-panel');"));
    await js("[...document.querySelectorAll('.tool-options-mode')].find((e) => e.textContent === 'Edit text').click(); return true;");
    await waitFor("the edit-mode hint", async () => (await panel(".format-panel-hint"))?.text === "Select text on the page to format it.");
    assert.equal((await panel(".format-select-trigger")).disabled, true);
    await waitFor("the editable line", () => js("return document.querySelectorAll('.text-edit-layer[data-page=\"0\"] .text-edit-box-editable').length === 1;"));

    // Selected: the panel shows the line's own font, which cannot be made bold.
    await clickAt(0, 100, 88);
    await waitFor("the selection in the panel", async () => (await panel(".format-select-value"))?.text === "Times-Roman");
    assert.equal((await panel(".format-stepper-input")).value, "14");
    const bold = await panel("button[aria-label='Bold']");
    assert.equal(bold.disabled, true);
    assert.match(bold.title, /^Not available for Times-Roman — choose a bundled or standard family/);

    // Editing: the panel restyles the editor until the edit is committed.
    await clickAt(0, 100, 88);
    await waitFor("the editor", () => js("return document.activeElement?.getAttribute('aria-label') === 'Edit text';"));
    await driver.type(".text-edit-editor", "\uE003".repeat(17) + "Friday");
    await driver.pointerClick(".format-family .format-select-trigger");
    await waitFor("the family list", () => js("return !!document.querySelector('.format-family-popover');"));
    await shot("textflows-format-families.png");
    await driver.pointerClick(".format-popover-item[data-family='bundled:serif']");
    await js("const i = document.querySelector('.format-stepper-input'); i.focus(); i.select(); return true;");
    await driver.type(".format-stepper-input", "20\uE007");
    await driver.pointerClick(".format-segment-btn[aria-label='Align center']");
    await waitFor("the editor restyled", () =>
      js("const e = document.querySelector('.text-edit-editor'); const s = getComputedStyle(e); const z = window.__qvController.activeTab().zoom; return Math.abs(parseFloat(s.fontSize) - 20 * 96 / 72 * z) < 0.5 && s.textAlign === 'center' && /Georgia/.test(s.fontFamily);"),
    );
    assert.equal((await panel(".format-select-value")).text, "Liberation Serif");
    assert.equal(await js("return document.querySelector('.text-edit-editor').textContent;"), "Meeting Friday");
    await shot("textflows-format-editing.png");
    await clickAt(0, 300, 400);
    await waitFor("the text edit", async () => (await ops()).join() === "text-edit");
    await waitFor("the substitution notice", () => js("return document.querySelector('.text-edit-substituted-chip')?.textContent === 'Font substituted';"));
    await shot("textflows-substituted.png");
    // The edited line is selected again once its new layout is in (at 20 pt,
    // or a little smaller where the engine had to shrink it to fit).
    await waitFor("the reselected line", async () => {
      const size = await panel(".format-stepper-input");
      return !!size && !size.disabled && Number(size.value) >= 18;
    });
    assert.equal(await js("return !!document.querySelector('.text-edit-box-selected');"), true);

    // Selected: a panel change is applied to the page at once.
    await driver.pointerClick(".format-segment-btn[aria-label='Align right']");
    await waitFor("the second text edit", async () => (await ops()).join() === "text-edit,text-edit");
    await waitFor("the panel free again", async () => !(await panel(".format-stepper-input"))?.disabled);
    await shot("textflows-format-panel.png");

    await driver.executeAsync("const done = arguments[0]; window.__qvController.saveActiveTab().then(() => done(true), (e) => done(String(e)));");
    await waitFor("the memo saved", () => js("return window.__qvController.activeTab()?.dirty === false;"));
    const text = execFileSync("pdftotext", ["-layout", memo, "-"], { encoding: "utf8" });
    assert.match(text, /Meeting\s+Friday/);
    assert.match(execFileSync("pdffonts", [memo], { encoding: "utf8" }), /LiberationSerif/);
    // Right-aligned at about 20 pt: the line starts right of its old left
    // edge and its words stand taller than 14 pt text would.
    const words = [...execFileSync("pdftotext", ["-bbox", memo, "-"], { encoding: "utf8" }).matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map(
      (m) => ({ xMin: +m[1], yMin: +m[2], xMax: +m[3], yMax: +m[4], text: m[5] }),
    );
    const friday = words.find((w) => w.text === "Friday");
    assert.ok(friday, JSON.stringify(words));
    assert.ok(friday.yMax - friday.yMin > 17.5, JSON.stringify(friday));
    const meeting = words.find((w) => w.text === "Meeting");
    assert.ok(meeting.xMin > 72 + 1, JSON.stringify(meeting));

    // Add text: the panel sets the next box's size, in whole points.
    await js("[...document.querySelectorAll('.tool-options-mode')].find((e) => e.textContent === 'Add text').click(); return true;");
    await waitFor("the add-mode hint", async () => (await panel(".format-panel-hint"))?.text === "Styles the next text box you place.");
    assert.equal((await panel(".format-select-value")).text, "Helvetica");
    await driver.pointerClick(".format-stepper-btn[aria-label='Increase font size']");
    await waitFor("the next box's size", async () => (await panel(".format-stepper-input"))?.value === "15");
    await driver.pointerClick(".format-color-well");
    await waitFor("the swatches", () => js("return document.querySelectorAll('.format-color-swatch').length === 40;"));
    await shot("textflows-format-add.png");
  });
  // Opens the file, selects its paragraph under the first word, centres it
  // from the format panel and saves: poppler reads the same words at the
  // same height, each line centred.
  // Opens the file from the command line, as a file manager does, in the
  // Edit text mode, and waits for its one paragraph's box.
  const openForEditing = async (file, name) => {
    const run = await launchAgain(binary, [file], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor(`the ${name} tab`, () => js(`return window.__qvController.activeTab()?.name === ${JSON.stringify(name)};`));
    await waitFor(`the ${name} page`, async () => !!(await pageImage(0)));
    await js("window.__qvController.openToolsPanel(); return true;");
    await waitFor("the Tools panel", () => js("return !!document.querySelector('.tools-panel');"));
    await js("if (!document.querySelector('.format-panel')) [...document.querySelectorAll('.tools-panel .tool-row')].find((e) => e.textContent === 'Edit PDF').click(); return true;");
    await waitFor("the Edit text mode", () => js("const b = [...document.querySelectorAll('.tool-options-mode')].find((e) => e.textContent === 'Edit text'); return !!b && !b.disabled;"));
    await js("[...document.querySelectorAll('.tool-options-mode')].find((e) => e.textContent === 'Edit text').click(); return true;");
    await waitFor("the paragraph's box", () => js("return document.querySelectorAll('.text-edit-layer[data-page=\"0\"] .text-edit-box-editable').length === 1;"));
  };
  const panelSize = () => js("const e = document.querySelector('.format-panel .format-stepper-input'); return e && !e.disabled ? e.value : null;");
  const centreParagraph = async (file, name, size) => {
    const original = join(work, `${name}-original.pdf`);
    copyFileSync(file, original);
    await openForEditing(file, name);
    // Selected, then centred from the format panel: applied to the page at once.
    const words = wordsOf(original);
    const first = words[0];
    await clickAt(0, (first.xMin + first.xMax) / 2, (first.yMin + first.yMax) / 2);
    await waitFor("the selected paragraph", () => js("return !!document.querySelector('.text-edit-box-selected');"));
    const before = await waitFor("its size in the panel", panelSize);
    // (The panel shows sizes to a tenth of a point.)
    assert.ok(Math.abs(Number(before) - size) < 0.1, before);
    await driver.pointerClick(".format-segment-btn[aria-label='Align center']");
    await waitFor("the text edit", async () => (await ops()).join() === "text-edit");
    await waitFor("the paragraph selected again", () => js("return !!document.querySelector('.text-edit-box-selected');"));
    assert.equal(await waitFor("its size in the panel again", panelSize), before);
    await shot(`textflows-centred-${name}.png`);
    await driver.executeAsync("const done = arguments[0]; window.__qvController.saveActiveTab().then(() => done(true), (e) => done(String(e)));");
    await waitFor(`${name} saved`, () => js("return window.__qvController.activeTab()?.dirty === false;"));

    // Poppler reads the same words at the same height, the lines centred.
    const after = wordsOf(file);
    assert.deepEqual(after.map((w) => w.text), words.map((w) => w.text));
    const height = (list) => list.reduce((sum, w) => sum + (w.yMax - w.yMin), 0) / list.length;
    assert.ok(Math.abs(height(after) / height(words) - 1) < 0.01, `word heights ${height(words)} before, ${height(after)} after`);
    const lines = (list) => {
      const by = new Map();
      for (const w of list) by.set(Math.round(w.yMin), [...(by.get(Math.round(w.yMin)) ?? []), w]);
      return [...by.values()];
    };
    const centres = lines(after).map((l) => (Math.min(...l.map((w) => w.xMin)) + Math.max(...l.map((w) => w.xMax))) / 2);
    assert.equal(centres.length, lines(words).length);
    const middle = (Math.min(...words.map((w) => w.xMin)) + Math.max(...words.map((w) => w.xMax))) / 2;
    for (const c of centres) assert.ok(Math.abs(c - middle) < 2, `a line centred at ${c}, the paragraph at ${middle}`);
  };
  it("centres a justified LibreOffice paragraph at its own size", async () => {
    const letter = join(work, "Letter.pdf");
    makeLetter(letter);
    await centreParagraph(letter, "Letter", 11.04);
  });
  it("centres a pdfTeX paragraph in its own font and size, and steps the size from the size chosen", { skip: !pdflatex && "pdflatex is missing (texlive-latex-base)" }, async () => {
    const paper = join(work, "Paper.pdf");
    makeTexPage(paper);
    const fonts = () => [...new Set([...execFileSync("mutool", ["draw", "-q", "-F", "stext", "-o", "-", paper], { encoding: "utf8" }).matchAll(/<font name="([^"]+)" size="([^"]+)"/g)].map((m) => `${m[1]} ${m[2]}`))];
    assert.deepEqual(fonts(), ["CMR10 10.9091"]);
    await centreParagraph(paper, "Paper", 10.91);
    assert.deepEqual(fonts(), ["CMR10 10.9091"]);
    // Two steps up: each from the size shown, the first one's choice (12)
    // even where the text was drawn smaller to fit.
    for (const [shown, count] of [["12", 2], ["13", 3]]) {
      await driver.pointerClick(".format-stepper-btn[aria-label='Increase font size']");
      await waitFor(`the edit to ${shown} pt`, async () => (await ops()).length === count);
      await waitFor("the paragraph selected again", () => js("return !!document.querySelector('.text-edit-box-selected');"));
      assert.equal(await waitFor("the size chosen in the panel", panelSize), shown);
    }
    await driver.executeAsync("const done = arguments[0]; window.__qvController.saveActiveTab().then(() => done(true), (e) => done(String(e)));");
    await waitFor("Paper saved", () => js("return window.__qvController.activeTab()?.dirty === false;"));
    // The selection held the lines filling the measure (the centred last
    // line reads as a paragraph of its own): 13 pt, or drawn at 92 % to fit.
    const written = fonts();
    assert.ok(written.every((f) => /^CMR10 (10\.9091|13|11\.96)$/.test(f)), written.join());
    assert.ok(written.some((f) => f !== "CMR10 10.9091"), written.join());
  });

  it("centres a ragged LibreOffice paragraph and steps its size, every line alike", async () => {
    const ragged = join(work, "Ragged.pdf");
    makeLetter(ragged, true);
    const before = stextLines(ragged);
    assert.equal(before.length, RAGGED.length, JSON.stringify(before));
    await openForEditing(ragged, "Ragged");
    const first = wordsOf(ragged)[0];
    await clickAt(0, (first.xMin + first.xMax) / 2, (first.yMin + first.yMax) / 2);
    await waitFor("the selected paragraph", () => js("return !!document.querySelector('.text-edit-box-selected');"));
    const shown = Number(await waitFor("its size in the panel", panelSize));
    assert.ok(Math.abs(shown - 11.04) < 0.2, `${shown} pt`);
    await driver.pointerClick(".format-segment-btn[aria-label='Align center']");
    await waitFor("the centring", async () => (await ops()).join() === "text-edit");
    await waitFor("the paragraph selected again", () => js("return !!document.querySelector('.text-edit-box-selected') && !document.querySelector('.format-panel-busy');"));
    await driver.pointerClick(".format-stepper-btn[aria-label='Increase font size']");
    await waitFor("the size step", async () => (await ops()).join() === "text-edit,text-edit");
    await waitFor("the paragraph selected again", () => js("return !!document.querySelector('.text-edit-box-selected') && !document.querySelector('.format-panel-busy');"));
    // Still centred, one step up from the size shown (drawn smaller where the
    // box holds no more).
    assert.equal(await js("return document.querySelector('.format-segment-btn[aria-label=\\'Align center\\']')?.getAttribute('aria-pressed');"), "true");
    assert.equal(await waitFor("the size in the panel", panelSize), "12");
    await shot("textflows-ragged-stepped.png");
    assert.equal(x("key", "Quorvane PDF Editor", "Control_L+s"), "");
    await waitFor("Ragged saved", () => js("return window.__qvController.activeTab()?.dirty === false;"));
    // mutool reads every line at one size, larger than before, each centred
    // on one axis.
    const after = stextLines(ragged);
    assert.equal(after.length, RAGGED.length, JSON.stringify(after));
    const sizes = [...new Set(after.flatMap((l) => l.sizes))];
    assert.equal(sizes.length, 1, `the lines are set in ${sizes.join(", ")} pt`);
    const centres = after.map((l) => (l.x0 + l.x1) / 2);
    for (const c of centres) assert.ok(Math.abs(c - centres[0]) < 1.5, `line centres ${centres.join(", ")}`);
    const lefts = after.map((l) => l.x0);
    assert.ok(Math.max(...lefts) - Math.min(...lefts) > 20, `the lines start at ${lefts.join(", ")}: not centred`);
  });

  // The editor open over a paragraph with a word typed, then another file
  // opened from the command line as a file manager does: the first tab
  // keeps the word as an unsaved change, and Ctrl+S there writes it.
  for (const [what, name, make, skip] of [
    ["a LibreOffice letter", "Typed-letter", (path) => makeLetter(path), false],
    ["a pdfTeX paper", "Typed-paper", (path) => makeTexPage(path), !pdflatex && "pdflatex is missing (texlive-latex-base)"],
  ]) {
    it(`keeps the word typed into ${what} when another file opens from outside, and saves it`, { skip }, async () => {
      const file = join(work, `${name}.pdf`);
      make(file);
      await openForEditing(file, name);
      const first = wordsOf(file)[0];
      await clickAt(0, (first.xMin + first.xMax) / 2, (first.yMin + first.yMax) / 2);
      await waitFor("the selected paragraph", () => js("return !!document.querySelector('.text-edit-box-selected');"));
      await clickAt(0, (first.xMin + first.xMax) / 2, (first.yMin + first.yMax) / 2);
      await waitFor("the editor", () => js("return document.activeElement?.getAttribute('aria-label') === 'Edit text';"));
      assert.equal(x("key", "Quorvane PDF Editor", ...chords(" Zebrafinch")), "");
      await waitFor("the word typed", () => js("return document.querySelector('.text-edit-editor')?.textContent.endsWith(' Zebrafinch');"));
      await waitFor("counted as unsaved", () => js("return /Unsaved changes/.test(document.querySelector('.status-save-state')?.textContent ?? '');"));

      const other = join(work, `${name}-other.pdf`);
      await makeMemo(other);
      const run = await launchAgain(binary, [other], env);
      assert.equal(run.code, 0, run.stderr);
      await waitFor("the other tab", () => js(`return window.__qvController.activeTab()?.name === ${JSON.stringify(`${name}-other`)};`));
      await waitFor("the word recorded in its tab", () =>
        js(`const c = window.__qvController; const t = c.tabsState.tabs.find((t) => t.name === ${JSON.stringify(name)}); const s = t && c.pipeline.editSessions.get(t.docId);
            return !!t && t.dirty && !!s && s.appliedOps().some((o) => o.kind === 'text-edit' && o.newText.endsWith('Zebrafinch')) && !c.pipeline.textEditBusyDocs.has(t.docId);`),
      );
      await shot(`textflows-${name}-other-opened.png`);
      await driver.pointerClick(`.tab-doc-main[title="${name}"]`);
      await waitFor(`the ${name} tab again`, () => js(`return window.__qvController.activeTab()?.name === ${JSON.stringify(name)};`));
      assert.equal(x("key", "Quorvane PDF Editor", "Control_L+s"), "");
      await waitFor(`${name} saved`, () => js("return window.__qvController.activeTab()?.dirty === false;"));
      assert.match(execFileSync("pdftotext", [file, "-"], { encoding: "utf8" }), /Zebrafinch/);
    });
  }

  it("recognises a page of a password-opened file and saves it protected, the words in it", async () => {
    const plain = join(work, "Scan-plain.pdf");
    const secret = join(work, "Scan.pdf");
    await makePdf(plain);
    const made = spawnSync("qpdf", ["--encrypt", "harbour-pw", "owner-pw", "256", "--", plain, secret], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    const run = await launchAgain(binary, [secret], env);
    assert.equal(run.code, 0, run.stderr);
    const dialog = () => js("const d = document.querySelector('[role=dialog]'); return d && d.textContent;");
    await waitFor("the password prompt", async () => /is password protected/.test((await dialog()) ?? ""));
    await driver.type("[role=dialog] input[type=password]", "harbour-pw\uE007");
    await waitFor("the scan tab", () => js("return window.__qvController.activeTab()?.name === 'Scan';"));
    await waitFor("the scan page", async () => !!(await pageImage(1)));
    await js("window.__qvController.openToolsPanel(); return true;");
    await js("document.querySelector('.format-panel button[aria-label=\"Back to all tools\"]')?.click(); return true;");
    await waitFor("the recognition row", () => js("return [...document.querySelectorAll('.tool-row-ocr-action')].some((b) => b.textContent === 'All pages' && !b.disabled);"));
    await js("[...document.querySelectorAll('.tool-row-ocr-action')].find((b) => b.textContent === 'All pages').click(); return true;");
    await waitFor("the recognised layer", async () => (await ops()).join() === "ocr-page", { timeoutMs: 120000 });
    await waitFor("recognition finished", () => js("const c = window.__qvController; return !c.pipeline.textEditBusyDocs.has(c.activeDocId());"), { timeoutMs: 120000 });
    assert.equal(await js("return document.querySelector('.toast-error, [role=alert]')?.textContent ?? null;"), null);
    await js("if (!document.querySelector('.find-bar input')) document.querySelector('.icon-rail button[aria-label=\"Search\"]').click(); return true;");
    await waitFor("the find bar", () => js("return !!document.querySelector('.find-bar input');"));
    await search("LANTERN");
    await waitFor("the hit", async () => /^1 of 1$/.test(await js("return document.querySelector('.find-bar-counter')?.textContent ?? '';")));

    // Saved protected with the same password: poppler finds the words.
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(x("key", "Quorvane PDF Editor", "Control_L+s"), "");
    assert.equal(x("wait", "Password Protection"), "");
    assert.equal(x("key", "Password Protection", "Return"), "");
    await waitFor("the re-entry prompt", async () => /Re-enter the password/.test((await dialog()) ?? ""));
    await driver.type("[role=dialog] input[type=password]", "harbour-pw\uE007");
    await waitFor("the scan saved", () => js("return window.__qvController.activeTab()?.dirty === false;"));
    assert.equal(spawnSync("qpdf", ["--requires-password", secret]).status, 0, "a password is needed");
    const text = execFileSync("pdftotext", ["-upw", "harbour-pw", "-f", "2", "-l", "2", secret, "-"], { encoding: "utf8" });
    assert.match(text, /HARBOR\s+LANTERN/);
  });
});
