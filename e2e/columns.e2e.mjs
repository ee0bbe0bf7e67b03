// End to end: a two-column page with a narrow (10 pt) gutter in the viewer.
// The selection layer keeps each column's lines apart, and a drag over a
// left-column line selects that line's words only.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { launchAgain, startShell, testSetup, waitFor } from "./webdriver.mjs";

const { binary, outDir, work, env } = testSetup("columns-", "http://127.0.0.1:9/api");

// Letter page, 10 pt Helvetica: the left column ends 10 pt before the right
// one starts on its longest lines (the two-digit ones), and each column's
// lines stand level with the other's.
async function makeTwoColumns(path) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  const words = (side, n) => `${side}${n} amber river stone window garden lantern`;
  const gutterAt = 72 + font.widthOfTextAtSize(words("west", 20), 10);
  for (let n = 1; n <= 20; n++) {
    const y = 700 - 14 * n;
    page.drawText(words("west", n), { x: 72, y, size: 10, font });
    page.drawText(words("east", n), { x: gutterAt + 10, y, size: 10, font });
  }
  writeFileSync(path, await doc.save());
}

describe("two columns in the viewer", () => {
  let driver;
  const pdf = join(work, "Two Columns.pdf");
  const spans = () =>
    driver.execute(
      `return [...document.querySelectorAll('.viewer .page[data-page-index="0"] .text-selection-layer span')].map((s) => s.textContent);`,
    );

  before(async () => {
    await makeTwoColumns(pdf);
    driver = await startShell(binary, env);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the page's text layer", async () => (await spans()).some((t) => /west15/.test(t)));
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("keeps each column's lines apart and selects a left-column line alone", async () => {
    const texts = await spans();
    assert.ok(!texts.some((t) => /west/.test(t) && /east/.test(t)), texts.join("\n"));
    const [x0, y, x1] = await driver.execute(
      `const s = [...document.querySelectorAll('.viewer .page[data-page-index="0"] .text-selection-layer span')].find((e) => /west15 /.test(e.textContent));
       const r = s.getBoundingClientRect(); return [r.left + 1, r.top + r.height / 2, r.right - 1].map(Math.round);`,
    );
    await driver.request("POST", driver.s("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", origin: "viewport", x: x0, y }, { type: "pointerDown", button: 0 },
        { type: "pointerMove", origin: "viewport", x: x1, y, duration: 200 }, { type: "pointerUp", button: 0 }] }],
    });
    await driver.request("DELETE", driver.s("/actions"));
    const selected = await driver.execute("return getSelection().toString();");
    writeFileSync(join(outDir, "columns-selection.png"), await driver.screenshot());
    assert.match(selected, /west15 amber river stone window garden lanter/);
    assert.doesNotMatch(selected, /east/);
  });
});
