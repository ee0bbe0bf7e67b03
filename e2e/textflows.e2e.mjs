// End to end: a word edited in place by clicking into it and typing, the
// page drawn again, the edit undone and redone; an image-only page
// recognised and one of its words found with search.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { launchAgain, startShell, testSetup, waitFor } from "./webdriver.mjs";

const { binary, outDir, work, env } = testSetup("textflows-");

// Page 1 carries real text; page 2 only a picture of two words.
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
    await js("[...document.querySelectorAll('.tools-panel .tool-row')].find((e) => e.textContent === 'Edit PDF').click(); return true;");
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
});
