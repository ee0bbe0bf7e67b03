// Printing a 100-page document to a file in the real program (under Xvfb,
// through WebKitWebDriver and the print-to-file printer), beside
// `mutool draw -r 150` of the same pages, the two alternated over RUNS runs
// (default 3). Run by scripts/bench-print.sh; prints its figures as JSON.
//
// Each run starts once the program is idle, and gives where the time went,
// in seconds from the print command:
//   window_s      the print page's navigation starts (window and web view made)
//   loaded_s      its load event has run
//   first_pages_s the first sheet is on the page (its batch has arrived)
//   last_pages_s  the last sheet is on the page
//   decoded_s     every image is decoded (the page asks for the dialog)
//   dialog_s      the print dialog is on screen
//   print_s       from the Return key in the dialog to the file's last write
// program_s is dialog_s + print_s: the time the program takes, without the
// time the dialog waits for its user. total_s is everything, the harness's
// own waits included. ratio is program_s over mutool's time.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, invoke, launchAgain, testSetup, waitFor, xkeysRunner } from "../../e2e/webdriver.mjs";

const PAGES = 100;
const RUNS = Math.max(1, Number(process.env.RUNS ?? 3));
// xkeys.py sleeps this long after the last key it sends.
const KEY_TAIL_MS = 200;
const { binary, work, env } = testSetup("bench-print-");
const pdf = join(work, "Hundred.pdf");
const settings = join(work, "print-settings.ini");
env.QVPDF_TEST_PRINT_SETTINGS = settings;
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
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const t = process.hrtime.bigint();
  execFileSync("mutool", ["draw", "-q", "-r", "150", "-o", join(dir, "page%d.png"), pdf]);
  return Number(process.hrtime.bigint() - t) / 1e9;
}

// CPU seconds used so far by a process and all its descendants.
function treeCpuSeconds(root) {
  const children = new Map();
  const cpu = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const parent = Number(fields[1]);
    cpu.set(Number(name), (Number(fields[11]) + Number(fields[12])) / 100);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  let total = 0;
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      total += cpu.get(child) ?? 0;
      walk(child);
    }
  };
  walk(root);
  return total;
}

// Waits (up to 30 s) until the program uses less than a tenth of a core.
async function settle(root) {
  let before = treeCpuSeconds(root);
  for (let i = 0; i < 60; i++) {
    await new Promise((r) => setTimeout(r, 500));
    const now = treeCpuSeconds(root);
    if (now - before < 0.05) return;
    before = now;
  }
}

// Watches the print page from outside: the time (epoch ms) of each sheet
// added and of each text of its bar. Installed as soon as the page has its
// body, before the first pages arrive; the driver then stays on the page.
const WATCH = `
  const pages = document.getElementById("pages");
  const title = document.getElementById("bar-title");
  if (!pages || !title || window.__printWatch) return !!window.__printWatch;
  const now = () => performance.timeOrigin + performance.now();
  const w = (window.__printWatch = { sheets: [], bar: [] });
  new MutationObserver(() => w.sheets.push([pages.children.length, now()])).observe(pages, { childList: true });
  new MutationObserver(() => w.bar.push([title.textContent, now()])).observe(title, { childList: true, characterData: true, subtree: true });
  return true;`;

async function watchPrintPage(driver, main) {
  let print = null;
  await waitFor("the print window", async () => {
    const handles = (await driver.request("GET", driver.s("/window/handles"))).value;
    print = handles.find((h) => h !== main) ?? null;
    return print !== null;
  }, { intervalMs: 20 });
  await driver.request("POST", driver.s("/window"), { handle: print });
  await waitFor("the print page", () => driver.execute(WATCH).catch(() => false), { intervalMs: 20 });
}

// The print page's timeline, as epoch milliseconds; back on the main window.
async function pageTimeline(driver, main) {
  try {
    return await driver.execute(`
      const nav = performance.getEntriesByType("navigation")[0];
      const w = window.__printWatch;
      const decoded = w.bar.find(([text]) => text.endsWith(" ${PAGES} of ${PAGES}"));
      return {
        window: performance.timeOrigin,
        loaded: nav ? performance.timeOrigin + nav.loadEventEnd : null,
        firstPages: w.sheets.length ? w.sheets[0][1] : null,
        lastPages: w.sheets.length ? w.sheets[w.sheets.length - 1][1] : null,
        decoded: decoded ? decoded[1] : null,
      };`);
  } finally {
    await driver.request("POST", driver.s("/window"), { handle: main });
  }
}

async function printOnce(driver, docId, run) {
  const out = join(work, `printed-${run}.pdf`);
  writeFileSync(settings, `[Print Settings]\nprinter=Print to File\noutput-uri=file://${out}\noutput-file-format=pdf\n`);
  await settle(driver.child.pid);
  const main = (await driver.request("GET", driver.s("/window"))).value;
  const t0 = Date.now();
  const opened = await invoke(driver, "open_print_window", { docId, pageCount: PAGES, pageSizes: Array(PAGES).fill([612, 792]), range: null });
  if (opened.err) throw new Error(opened.err);
  await watchPrintPage(driver, main);
  // The dialog over the print window (the two share the title): every page is prepared.
  if (x("wait", "Print", "600", "2")) throw new Error("no print dialog");
  const dialog = Date.now();
  if (x("key", "Print", "Return")) throw new Error("could not answer the dialog");
  const key = Date.now() - KEY_TAIL_MS;
  let last = -1;
  await waitFor("the printed file", () => {
    if (!existsSync(out)) return false;
    const size = statSync(out).size;
    const whole = size > 0 && size === last && readFileSync(out).includes("%%EOF");
    last = size;
    return whole;
  }, { timeoutMs: 600000, intervalMs: 100 });
  const end = Date.now();
  const written = statSync(out).mtimeMs;
  const pages = Number(execFileSync("qpdf", ["--show-npages", out], { encoding: "utf8" }).trim());
  if (pages !== PAGES) throw new Error(`the printed file has ${pages} pages`);
  const page = await pageTimeline(driver, main);
  const s = (t) => (t == null ? null : +((t - t0) / 1000).toFixed(2));
  const print = (written - key) / 1000;
  return {
    window_s: s(page?.window),
    loaded_s: s(page?.loaded),
    first_pages_s: s(page?.firstPages),
    last_pages_s: s(page?.lastPages),
    decoded_s: s(page?.decoded),
    dialog_s: s(dialog),
    print_s: +print.toFixed(2),
    program_s: +((dialog - t0) / 1000 + print).toFixed(2),
    total_s: s(end),
  };
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : +((v[v.length / 2 - 1] + v[v.length / 2]) / 2).toFixed(3);
};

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

  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const load = +loadavg()[0].toFixed(1);
    // Alternated: mutool first on odd runs.
    const mutoolFirst = i % 2 === 1;
    const before = mutoolFirst ? mutoolSeconds() : null;
    const printed = await printOnce(driver, docId, i);
    const mutool = before ?? mutoolSeconds();
    runs.push({ load, ...printed, mutool_draw_150dpi_s: +mutool.toFixed(2), ratio: +(printed.program_s / mutool).toFixed(2), ratio_total: +(printed.total_s / mutool).toFixed(2) });
  }
  console.log(JSON.stringify({
    pages: PAGES,
    runs,
    median_ratio: median(runs.map((r) => r.ratio)),
    median_ratio_total: median(runs.map((r) => r.ratio_total)),
    load_after: +loadavg()[0].toFixed(1),
  }, null, 2));
} finally {
  await driver.close();
}
