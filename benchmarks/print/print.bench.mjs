// Printing a 100-page document to a file in the real program (under Xvfb,
// through WebKitWebDriver and the print-to-file printer), beside
// `mutool draw -r 150` of the same pages. Run by scripts/bench-print.sh.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, invoke, launchAgain, testSetup, waitFor, xkeysRunner } from "../../e2e/webdriver.mjs";

const PAGES = 100;
const { binary, work, env } = testSetup("bench-print-");
const pdf = join(work, "Hundred.pdf");
const out = join(work, "printed.pdf");
const settings = join(work, "print-settings.ini");
env.QVPDF_TEST_PRINT_SETTINGS = settings;
writeFileSync(settings, `[Print Settings]\nprinter=Print to File\noutput-uri=file://${out}\noutput-file-format=pdf\n`);
const x = xkeysRunner(env);

async function makeDocument() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= PAGES; i++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Page ${i}`, { x: 72, y: 700, size: 32, font });
    for (let line = 0; line < 40; line++) page.drawText(`Line ${line + 1} of page ${i}: the quick brown fox jumps over the lazy dog.`, { x: 72, y: 660 - 15 * line, size: 10, font });
  }
  writeFileSync(pdf, await doc.save());
}

function mutoolSeconds() {
  const dir = join(work, "mutool");
  mkdirSync(dir, { recursive: true });
  const t = process.hrtime.bigint();
  execFileSync("mutool", ["draw", "-q", "-r", "150", "-o", join(dir, "page%d.png"), pdf]);
  return Number(process.hrtime.bigint() - t) / 1e9;
}

await makeDocument();
const driver = await Driver.start({ env });
try {
  await driver.newSession(binary);
  await driver.setTimeouts(600000);
  await waitFor("the front end", () => driver.execute("return !!window.__qvController && !!document.querySelector('.shell');"));
  const run = await launchAgain(binary, [pdf], env);
  if (run.code !== 0) throw new Error(run.stderr);
  let docId = null;
  await waitFor("the document", async () => (docId = await driver.execute("return window.__qvController.activeTab()?.docId ?? null;")) != null);

  const t0 = process.hrtime.bigint();
  const opened = await invoke(driver, "open_print_window", { docId, pageCount: PAGES, pageSizes: Array(PAGES).fill([612, 792]), range: null });
  if (opened.err) throw new Error(opened.err);
  // The dialog over the print window: every page is prepared.
  if (x("wait", "Print", "600", "2")) throw new Error("no print dialog");
  const t1 = process.hrtime.bigint();
  if (x("key", "Print", "Return")) throw new Error("could not answer the dialog");
  let last = -1;
  await waitFor("the printed file", () => {
    if (!existsSync(out)) return false;
    const size = statSync(out).size;
    const whole = size > 0 && size === last && readFileSync(out).includes("%%EOF");
    last = size;
    return whole;
  }, { timeoutMs: 600000, intervalMs: 250 });
  const t2 = process.hrtime.bigint();
  const pages = Number(execFileSync("qpdf", ["--show-npages", out], { encoding: "utf8" }).trim());
  const mutool = mutoolSeconds();
  const total = Number(t2 - t0) / 1e9;
  console.log(JSON.stringify({
    pages,
    prepare_s: +(Number(t1 - t0) / 1e9).toFixed(2),
    print_s: +(Number(t2 - t1) / 1e9).toFixed(2),
    total_s: +total.toFixed(2),
    mutool_draw_150dpi_s: +mutool.toFixed(2),
    ratio: +(total / mutool).toFixed(2),
  }, null, 2));
} finally {
  await driver.close();
}
