// End to end: a LibreOffice page of Hebrew and Arabic paragraphs, ragged on
// the left, in the viewer. Words typed into the find bar as one writes them
// are found on every line that shows them, highlighted on their glyphs, and
// the selection layer reads each line as written.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchAgain, startShell, testSetup, waitFor } from "./webdriver.mjs";
import { soffice } from "./support/office.mjs";

const { binary, outDir, work, env } = testSetup("reading-", "http://127.0.0.1:9/api");

const HEBREW = [
  "הרכבת מגיעה בירושלים בבוקר והתיירים יורדים אל השוק הגדול.",
  "בירושלים יש סמטאות צרות וחנויות קטנות של תבלינים ופרחים.",
  "המקהלה שרה בירושלים בכל יום חמישי בערב, והקהל מגיע מוקדם.",
  "בסוף היום חוזרים כולם בירושלים אל הכיכר ושותים קפה חם.",
];
const ARABIC = ["اشترت ثلاثة أقلام الأول أحمر والثاني أزرق.", "ثم اشترت ثلاثة أقلام الأول أخضر والثاني أسود."];

// One Writer page: a Hebrew paragraph of the four sentences, an Arabic one
// of the two, both 12 pt DejaVu Sans set from the right.
function makePage(path) {
  const ns =
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" ' +
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"';
  const style =
    '<style:style style:name="P" style:family="paragraph"><style:paragraph-properties fo:text-align="end" fo:margin-bottom="0.5cm" style:writing-mode="rl-tb"/>' +
    '<style:text-properties fo:font-family="DejaVu Sans" fo:font-size="12pt" style:font-name-complex="DejaVu Sans" style:font-family-complex="DejaVu Sans" style:font-size-complex="12pt"/></style:style>';
  const fodt =
    `<?xml version="1.0" encoding="UTF-8"?><office:document ${ns} office:mimetype="application/vnd.oasis.opendocument.text">` +
    `<office:automatic-styles>${style}</office:automatic-styles><office:body><office:text>` +
    [HEBREW, ARABIC].map((p) => `<text:p text:style-name="P">${p.join(" ")}</text:p>`).join("") +
    "</office:text></office:body></office:document>";
  const dir = join(work, "writer");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "Cities.fodt"), fodt);
  const r = soffice(["--convert-to", "pdf", "--outdir", dir, join(dir, "Cities.fodt")], { work, env });
  assert.equal(r.status, 0, r.stderr);
  writeFileSync(path, readFileSync(join(dir, "Cities.pdf")));
}

describe("right-to-left text in the viewer", () => {
  let driver;
  const pdf = join(work, "Cities.pdf");
  const spans = () =>
    driver.execute(
      `return [...document.querySelectorAll('.viewer .page[data-page-index="0"] .text-selection-layer span')].map((s) => s.textContent);`,
    );
  const counter = () => driver.execute("return document.querySelector('.find-bar-counter')?.textContent ?? '';");
  // The page's highlights as [width, height] in pixels.
  const highlights = () =>
    driver.execute(
      `return [...document.querySelectorAll('.viewer .page[data-page-index="0"] .search-highlight')].map((h) => { const r = h.getBoundingClientRect(); return [r.width, r.height]; });`,
    );

  before(async () => {
    makePage(pdf);
    driver = await startShell(binary, env);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the page's text layer", async () => (await spans()).some((t) => t.includes("סמטאות")));
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("reads each line as written", async () => {
    const text = (await spans()).join(" ");
    for (const phrase of ["הרכבת מגיעה", "ושותים קפה חם", "ثلاثة أقلام الأول"]) assert.ok(text.includes(phrase), `${phrase} in ${text}`);
  });

  it("finds words as typed, highlighted on the words", async () => {
    await driver.click('.icon-rail button[aria-label="Search"]');
    await waitFor("the find bar", () => driver.execute("return document.activeElement?.getAttribute('aria-label') === 'Find in document';"));
    await driver.type(".find-bar input", "בירושלים");
    await waitFor("four Hebrew hits", async () => (await counter()) === "1 of 4");
    await waitFor("their highlights", async () => (await highlights()).length === 4);
    for (const [w, h] of await highlights()) {
      assert.ok(w > 20 && w < 150, `width ${w}`);
      assert.ok(h > 6 && h < 40, `height ${h}`);
    }
    // Each result reads as written around its word, and starts where it starts.
    const rows = await driver.execute(
      "return [...document.querySelectorAll('.search-panel-row')].map((r) => [r.textContent, getComputedStyle(r).direction]);",
    );
    assert.ok(rows[0][0].includes("מגיעה בירושלים בבוקר"), rows[0][0]);
    assert.ok(rows.every(([, dir]) => dir === "rtl"), JSON.stringify(rows));
    writeFileSync(join(outDir, "reading-hebrew-search.png"), await driver.screenshot());
    await driver.execute("const i = document.querySelector('.find-bar input'); i.select(); return true;");
    await driver.type(".find-bar input", "أقلام الأول");
    await waitFor("two Arabic hits", async () => (await counter()) === "1 of 2");
    writeFileSync(join(outDir, "reading-arabic-search.png"), await driver.screenshot());
  });
});
