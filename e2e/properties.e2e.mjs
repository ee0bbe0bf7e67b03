// End to end: Document Properties from its accelerator; a new title saved
// into the file, as pdfinfo reads it.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { launchAgain, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const { outDir, work, env, binary } = testSetup("run-properties-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);

function pdfinfo(path) {
  const r = spawnSync("pdfinfo", [path], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  return Object.fromEntries(
    r.stdout
      .split("\n")
      .filter((l) => l.includes(":"))
      .map((l) => [l.slice(0, l.indexOf(":")), l.slice(l.indexOf(":") + 1).trim()]),
  );
}

describe("document properties", () => {
  let driver;
  const pdf = join(work, "Described.pdf");
  const inDialog = (script) => driver.execute(`const d = document.querySelector('.properties-dialog'); return d ? (${script}) : null;`);

  before(async () => {
    const doc = await PDFDocument.create();
    doc.setTitle("Old title");
    doc.setAuthor("Someone");
    const font = await doc.embedFont(StandardFonts.Helvetica);
    doc.addPage([612, 792]).drawText("Properties", { x: 72, y: 700, size: 28, font });
    doc.addPage([595, 842]);
    writeFileSync(pdf, await doc.save());

    driver = await startShell(binary, env);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the pages", async () => (await driver.execute("return document.querySelectorAll('.viewer .page').length;")) === 2);
    await new Promise((r) => setTimeout(r, 600));
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("Ctrl+D shows the document's properties; a changed title is saved into the file", async () => {
    assert.equal(x("key", TITLE, "Control_L+d"), "");
    await waitFor("the dialog", async () => (await inDialog("d.querySelector('#properties-title')?.value")) === "Old title");
    assert.equal(await inDialog("d.querySelector('#properties-author').value"), "Someone");
    assert.equal(await inDialog("d.querySelector('.export-dialog-actions .btn-primary').disabled"), true);
    writeFileSync(join(outDir, "properties-dialog.png"), await driver.screenshot());

    await driver.click("[role=tab]#properties-tab-pages");
    assert.deepEqual(await inDialog("[...d.querySelectorAll('.properties-table tbody td:nth-child(2)')].map((c) => c.textContent)"), [
      "8.50 × 11.00 in (612 × 792 pt)",
      "8.26 × 11.69 in (595 × 842 pt)",
    ]);
    await driver.click("[role=tab]#properties-tab-description");

    const input = await driver.find("#properties-title");
    await driver.request("POST", driver.s(`/element/${input}/clear`), {});
    await driver.type("#properties-title", "New title");
    await driver.click(".properties-dialog .export-dialog-actions .btn-primary");
    // The dialog re-reads the document: the new title and the program as producer.
    await waitFor("the re-read properties", async () =>
      (await inDialog("[...d.querySelectorAll('.properties-value')].map((v) => v.textContent).join('|')"))?.startsWith(TITLE),
    );
    assert.equal(await inDialog("d.querySelector('.export-dialog-actions .btn-primary').disabled"), true);
    assert.equal(await driver.execute("return window.__qvController.activeTab().dirty;"), true);

    assert.equal(x("key", TITLE, "Escape"), "");
    await waitFor("the dialog closed", async () => (await inDialog("true")) === null);
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    await waitFor("saved", async () => (await driver.execute("return window.__qvController.activeTab().dirty;")) === false);

    const info = pdfinfo(pdf);
    assert.equal(info.Title, "New title");
    assert.equal(info.Author, "Someone");
    assert.equal(info.Producer, TITLE);
    assert.equal(info.Pages, "2");
  });

  it("moves through the tabs with the arrow keys without the focus jumping into Title", async () => {
    assert.equal(x("key", TITLE, "Control_L+d"), "");
    await waitFor("the dialog", async () => (await inDialog("document.activeElement && document.activeElement.id")) === "properties-title");
    await driver.execute("document.getElementById('properties-tab-description').focus();");
    const focused = () => inDialog("document.activeElement.id");
    for (const [key, tab] of [["End", "custom"], ["Right", "description"], ["Left", "custom"], ["Home", "description"], ["Down", "security"]]) {
      assert.equal(x("key", TITLE, key), "");
      await waitFor(`${key} to select ${tab}`, async () => (await focused()) === `properties-tab-${tab}`);
      assert.equal(await inDialog(`d.querySelector('#properties-tab-${tab}').getAttribute('aria-selected')`), "true");
    }
    assert.equal(x("key", TITLE, "Escape"), "");
    await waitFor("the dialog closed", async () => (await inDialog("true")) === null);
  });
});
