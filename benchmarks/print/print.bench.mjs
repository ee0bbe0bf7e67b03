// Printing a document of PAGES pages (default 280) to a file in the real
// program (under Xvfb, through WebKitWebDriver and the print-to-file
// printer; PAGE=WxH points, default Letter), beside `mutool draw -r 150` of
// the same pages, the two alternated over RUNS runs (default 1). Run by
// scripts/bench-print.sh; prints its figures as JSON.
//
// Each run starts once the program is idle, and gives, in seconds from the
// print command:
//   dialog_s      the print dialog is on screen
//   print_s       from the Return key in the dialog to the file's last write
// program_s is dialog_s + print_s: the time the program takes, without the
// time the dialog waits for its user. total_s is everything, the harness's
// own waits included. ratio is program_s over mutool's time.
// Memory: the largest resident size seen (sampled every 100 ms) of the
// program's process (which draws the sheets), of each of its web processes
// (the print window's is marked "new"), and of all of them together, from
// the print command to the whole file; mutool's peak for comparison.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, invoke, launchAgain, testSetup, waitFor, xkeysRunner } from "../../e2e/webdriver.mjs";

const PAGES = Math.max(1, Number(process.env.PAGES ?? 280));
const RUNS = Math.max(1, Number(process.env.RUNS ?? 1));
// The page size in points, "WxH" (default Letter).
const [PAGE_W, PAGE_H] = (process.env.PAGE ?? "612x792").split("x").map(Number);
// xkeys.py sleeps this long after the last key it sends.
const KEY_TAIL_MS = 200;
const { binary, work, env } = testSetup("bench-print-");
const pdf = join(work, "Pages.pdf");
const settings = join(work, "print-settings.ini");
env.QVPDF_TEST_PRINT_SETTINGS = settings;
const x = xkeysRunner(env);

async function makeDocument() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= PAGES; i++) {
    const page = doc.addPage([PAGE_W, PAGE_H]);
    page.drawText(`Page ${i}`, { x: 72, y: PAGE_H - 92, size: 32, font });
    for (let line = 0; line < 40; line++) page.drawText(`Line ${line + 1} of page ${i}: the quick brown fox jumps over the lazy dog.`, { x: 72, y: PAGE_H - 132 - 15 * line, size: 10, font });
  }
  writeFileSync(pdf, await doc.save());
}

// mutool's time and peak memory (GNU time's maximum resident size).
function mutoolRun() {
  const dir = join(work, "mutool");
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const t = process.hrtime.bigint();
  const run = spawnSync("/usr/bin/time", ["-f", "%M", "mutool", "draw", "-q", "-r", "150", "-o", join(dir, "page%d.png"), pdf], {
    encoding: "utf8",
  });
  if (run.status !== 0) throw new Error(`mutool failed: ${run.stderr}`);
  const out = run.stderr;
  const seconds = Number(process.hrtime.bigint() - t) / 1e9;
  return { seconds, peakKiB: Number(out.trim().split("\n").at(-1)) || null };
}

// The process and its descendants: pid → [name, resident KiB].
function processTree(root) {
  const children = new Map();
  const info = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let status;
    try {
      status = readFileSync(`/proc/${name}/status`, "utf8");
    } catch {
      continue;
    }
    const field = (key) => status.match(new RegExp(`^${key}:\\s*(\\S+)`, "m"))?.[1];
    const parent = Number(field("PPid"));
    info.set(Number(name), [field("Name"), Number(field("VmRSS") ?? 0)]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  const tree = new Map();
  const walk = (pid) => {
    if (info.has(pid)) tree.set(pid, info.get(pid));
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return tree;
}

// Samples the program's processes until stopped: the peak of each and of
// their sum.
function watchMemory(root) {
  const peaks = new Map();
  const before = new Set(processTree(root).keys());
  let sum = 0;
  const sample = () => {
    let total = 0;
    for (const [pid, [name, rss]] of processTree(root)) {
      if (name === "WebKitWebDriver" || name === "xkeys.py") continue;
      total += rss;
      // Processes started by the print (the print window's web process) are marked "new".
      const key = `${name}:${pid}${before.has(pid) ? "" : " (new)"}`;
      peaks.set(key, Math.max(peaks.get(key) ?? 0, rss));
    }
    sum = Math.max(sum, total);
  };
  sample();
  const timer = setInterval(sample, 100);
  return () => {
    clearInterval(timer);
    sample();
    const mib = (k) => +(k / 1024).toFixed(1);
    return { peak_sum_mib: mib(sum), peak_mib: Object.fromEntries([...peaks].map(([k, v]) => [k, mib(v)])) };
  };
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

async function printOnce(driver, docId, run) {
  const out = join(work, `printed-${run}.pdf`);
  writeFileSync(settings, `[Print Settings]\nprinter=Print to File\noutput-uri=file://${out}\noutput-file-format=pdf\n`);
  await settle(driver.child.pid);
  const stopWatch = watchMemory(driver.child.pid);
  const t0 = Date.now();
  const opened = await invoke(driver, "open_print_window", { docId, pageCount: PAGES, pageSizes: Array(PAGES).fill([PAGE_W, PAGE_H]), range: null });
  if (opened.err) throw new Error(opened.err);
  // The dialog over the print window (the two share the title).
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
  }, { timeoutMs: 1200000, intervalMs: 100 });
  const end = Date.now();
  const memory = stopWatch();
  const written = statSync(out).mtimeMs;
  const pages = Number(execFileSync("qpdf", ["--show-npages", out], { encoding: "utf8" }).trim());
  if (pages !== PAGES) throw new Error(`the printed file has ${pages} pages`);
  const s = (t) => +((t - t0) / 1000).toFixed(2);
  const print = (written - key) / 1000;
  return {
    dialog_s: s(dialog),
    print_s: +print.toFixed(2),
    program_s: +((dialog - t0) / 1000 + print).toFixed(2),
    total_s: s(end),
    printed_mb: +(statSync(out).size / 1e6).toFixed(1),
    ...memory,
  };
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : +((v[v.length / 2 - 1] + v[v.length / 2]) / 2).toFixed(3);
};

await makeDocument();
const driver = await Driver.start({ env, log: process.env.BENCH_LOG ? (t) => process.stderr.write(t) : undefined });
try {
  await driver.newSession(binary);
  await driver.setTimeouts(1200000);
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
    const before = mutoolFirst ? mutoolRun() : null;
    const printed = await printOnce(driver, docId, i);
    const mutool = before ?? mutoolRun();
    runs.push({
      load,
      ...printed,
      mutool_draw_150dpi_s: +mutool.seconds.toFixed(2),
      mutool_peak_mib: mutool.peakKiB && +(mutool.peakKiB / 1024).toFixed(1),
      ratio: +(printed.program_s / mutool.seconds).toFixed(2),
      ratio_total: +(printed.total_s / mutool.seconds).toFixed(2),
    });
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
