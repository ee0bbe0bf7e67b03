// The viewer in the real program (under Xvfb, through WebKitWebDriver): the
// time from opening to the first page on screen for a 500-page document and
// a 1,056-page pdfTeX book (rounds alternating, medians); a steady scroll of
// 300 steps 20 ms apart through the 1,056-page book and through a 14-page one
// (alternating, once the pages panel has drawn its thumbnails), with the
// time it took and the web process's peak; and, on the 500-page document,
// which pages a jump and a sweep render and the memory of the program's
// processes after the sweep. Run by scripts/bench-viewer.sh.
//
// Every step runs in the page on its own timers and is watched from here with
// short polls, so a slow machine stretches a step instead of failing it: a
// step ends when it is done, when it stops making progress, or when its
// budget runs out, and the figures say which and how far it got.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, testSetup } from "../../e2e/webdriver.mjs";

const PAGES = 500;
const POLL_MS = 500;
const ROUNDS = 3;
const SCROLL_STEPS = 300;
const SCROLL_INTERVAL_MS = 20;
const { root, build, binary, work, env } = testSetup("bench-viewer-");
const pdf = join(work, "Five hundred.pdf");

// The pdfTeX book's 14- and 1,056-page joins (benchmarks/make_book.py).
function books() {
  const dir = join(build, "bench-book");
  const paths = { 14: join(dir, "book-14.pdf"), 1056: join(dir, "book-1056.pdf") };
  if (!existsSync(paths[14]) || !existsSync(paths[1056]))
    execFileSync("python3", [join(root, "benchmarks", "make_book.py"), dir], { stdio: "inherit" });
  return paths;
}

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

// The program's processes (a process and its descendants) by name.
function processesOf(rootPid) {
  const rows = execFileSync("ps", ["-eo", "pid=,ppid=,comm="], { encoding: "utf8" }).trim().split("\n");
  const procs = rows.map((r) => r.trim().split(/\s+/)).map(([pid, ppid, ...comm]) => ({ pid: +pid, ppid: +ppid, comm: comm.join(" ") }));
  const out = [];
  const walk = (pid) => {
    for (const p of procs.filter((q) => q.ppid === pid)) {
      out.push(p);
      walk(p.pid);
    }
  };
  walk(rootPid);
  return out.filter((p) => /quorvane|WebKitWeb|WebKitNet/.test(p.comm));
}

// A /proc field in KiB ("VmRSS", "VmHWM", "Pss"), or null once the process has gone.
function procKiB(pid, file, field) {
  try {
    const m = readFileSync(`/proc/${pid}/${file}`, "utf8").match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"));
    return m ? +m[1] : null;
  } catch {
    return null;
  }
}
const mib = (kib) => (kib === null ? null : Math.round(kib / 1024));

// Resident, proportional and peak resident memory (MiB) of each process.
function memoryOf(rootPid) {
  return Object.fromEntries(
    processesOf(rootPid).map((p) => [
      p.comm,
      { rss: mib(procKiB(p.pid, "status", "VmRSS")), pss: mib(procKiB(p.pid, "smaps_rollup", "Pss")), peakRss: mib(procKiB(p.pid, "status", "VmHWM")) },
    ]),
  );
}

// The web process's memory now (MiB): resident, and its proportional share
// split into anonymous, file-backed and shared-memory pages.
function webProcessMemory() {
  if (webPid === null) return null;
  const f = (field) => mib(procKiB(webPid, "smaps_rollup", field));
  return { rss: mib(procKiB(webPid, "status", "VmRSS")), pss: f("Pss"), anon: f("Pss_Anon"), file: f("Pss_File"), shmem: f("Pss_Shmem") };
}

// The web process's resident memory, sampled at every poll; its highest.
// runPeakKiB is the highest since the last resetRunPeak().
let webPid = null;
let sampledPeakKiB = 0;
let runPeakKiB = 0;
function sampleWebProcess() {
  if (webPid === null) webPid = processesOf(driver.child.pid).find((p) => /WebKitWeb/.test(p.comm))?.pid ?? null;
  const rss = webPid === null ? null : procKiB(webPid, "status", "VmRSS");
  if (rss !== null) {
    sampledPeakKiB = Math.max(sampledPeakKiB, rss);
    runPeakKiB = Math.max(runPeakKiB, rss);
  }
}
function resetRunPeak() {
  runPeakKiB = 0;
  sampleWebProcess();
}

// Polls probe() until it answers {done: true}, its progress (a number) has
// not moved for stallMs, or budgetMs has passed. Answers the last probe with
// how the wait ended and how long it took. A poll that fails (the page busy)
// counts as no progress.
async function watch(probe, { budgetMs, stallMs }) {
  const t0 = Date.now();
  let last = null;
  let progress;
  let movedAt = t0;
  for (;;) {
    try {
      last = await probe();
    } catch (e) {
      last = { ...last, error: String(e.message ?? e) };
    }
    sampleWebProcess();
    const now = Date.now();
    if (last?.done) return { ...last, ended: "done", waitedSeconds: +((now - t0) / 1000).toFixed(1) };
    if (last?.progress !== progress) {
      progress = last?.progress;
      movedAt = now;
    }
    if (now - movedAt > stallMs) return { ...last, ended: "no progress", waitedSeconds: +((now - t0) / 1000).toFixed(1) };
    if (now - t0 > budgetMs) return { ...last, ended: "budget", waitedSeconds: +((now - t0) / 1000).toFixed(1) };
    await new Promise((r) => setTimeout(r, POLL_MS));
  }
}

const strip = ({ progress, done, error, ...rest }) => ({ ...rest, ...(error ? { lastPollError: error } : {}) });

const renders = () => driver.execute("return window.__qvDocumentArea.pageImageRequests;");
const shownCount = (sel) =>
  `[...document.querySelectorAll('${sel}')].filter((i) => i.complete && i.naturalWidth > 0).length`;

// The image requests stop growing: the renders a step caused have all been asked.
async function settle(budgetMs) {
  return watch(async () => {
    const n = await renders();
    return { requests: n, progress: n };
  }, { budgetMs, stallMs: 2000 });
}

// A scroll through the whole document in the page: from the top, a
// viewport's height every intervalMs, until the bottom, until scrolling stops
// moving, or until stopped from here. The page at the top of the view is
// the progress.
function startScroll(name, intervalMs) {
  return driver.execute(
    `const [name, intervalMs] = arguments; const v = document.querySelector('.viewer');
     const s = { done: false, reason: null, steps: 0, stuck: 0, stop: false, ms: 0, renders: 0 };
     window['__qvBench' + name] = s;
     v.scrollTop = 0;
     const before = window.__qvDocumentArea.pageImageRequests; const t0 = performance.now();
     const finish = (reason) => { s.reason = reason; s.ms = performance.now() - t0; s.done = true; s.renders = window.__qvDocumentArea.pageImageRequests - before; };
     const step = () => {
       if (s.stop) return finish('stopped');
       if (v.scrollTop + v.clientHeight >= v.scrollHeight - 1) return finish('bottom');
       const from = v.scrollTop; v.scrollTop += v.clientHeight; s.steps++;
       s.stuck = v.scrollTop === from ? s.stuck + 1 : 0;
       if (s.stuck >= 20) return finish('scrolling stopped moving');
       setTimeout(step, intervalMs);
     };
     setTimeout(step, 0);`,
    [name, intervalMs],
  );
}

const scrollProbe = (name) =>
  driver.execute(
    `const s = window['__qvBench' + arguments[0]]; const v = document.querySelector('.viewer');
     const r = v.getBoundingClientRect(); const el = document.elementFromPoint(r.left + r.width / 2, r.top + 4);
     const page = el && el.closest('.page') ? +el.closest('.page').dataset.pageIndex + 1 : null;
     return { done: s.done, reason: s.reason, steps: s.steps, seconds: +(s.ms / 1000).toFixed(1), renders: s.renders, page, progress: v.scrollTop };`,
    [name],
  );

async function scrollThrough(name, intervalMs, budgetMs) {
  await startScroll(name, intervalMs);
  let r = await watch(() => scrollProbe(name), { budgetMs, stallMs: 30000 });
  if (r.ended !== "done") {
    // Stopped here: the scroller ends at its next step and says how far it got.
    await driver.execute("window['__qvBench' + arguments[0]].stop = true;", [name]);
    const cut = r.ended;
    r = { ...(await watch(() => scrollProbe(name), { budgetMs: 30000, stallMs: 30000 })), ended: cut };
  }
  return { ...strip(r), reachedPage: r.page };
}

// Opens path and times, in the page, the first page element and the first
// page's picture on screen; answers those (ms) and the tab's document id.
async function openTimed(path) {
  await driver.execute(
    `const path = arguments[0]; const t0 = performance.now(); const o = { tab: null, first: null }; window.__qvBenchOpen = o;
     const seen = () => { const img = document.querySelector('.viewer .page[data-page-index="0"] img'); return img && img.complete && img.naturalWidth > 0; };
     const poll = () => { if (o.tab === null && document.querySelector('.viewer .page')) o.tab = performance.now() - t0;
       if (seen()) o.first = performance.now() - t0; else setTimeout(poll, 2); };
     window.__qvController.onOpenPath(path); poll();`,
    [path],
  );
  const open = await watch(
    async () => {
      const o = await driver.execute("return window.__qvBenchOpen;");
      return { ...o, done: o.first !== null, progress: o.tab };
    },
    { budgetMs: 120000, stallMs: 120000 },
  );
  const docId = await driver.execute("return window.__qvController.activeTab()?.docId ?? null;");
  return {
    docId,
    tabMs: open.tab === null ? null : Math.round(open.tab),
    firstPageMs: open.first === null ? null : Math.round(open.first),
  };
}

async function closeTab(docId) {
  await driver.execute("return window.__qvController.closeTab(arguments[0]);", [docId]);
  await watch(
    async () => ({ done: (await driver.execute("return window.__qvController.activeTab()?.docId ?? null;")) !== docId }),
    { budgetMs: 30000, stallMs: 30000 },
  );
}

const pageCount = () => driver.execute("return window.__qvController.activeTab()?.docInfo.page_count ?? 0;");
const laidOutPages = () => driver.execute("return document.querySelectorAll('.viewer .page').length;");

// SCROLL_STEPS steps SCROLL_INTERVAL_MS apart, each a third of the view,
// turning back at either end: the time from the first step to the last (its
// ideal is steps × interval) and the most page elements seen laid out.
async function steadyScroll(name) {
  await driver.execute(
    `const [name, steps, intervalMs] = arguments; const v = document.querySelector('.viewer');
     const s = { done: false, steps: 0, ms: 0, mostPages: 0, turns: 0 }; window['__qvBench' + name] = s;
     v.scrollTop = 0; let dir = 1; let t0 = null;
     const step = () => {
       if (t0 === null) t0 = performance.now();
       s.mostPages = Math.max(s.mostPages, document.querySelectorAll('.viewer .page').length);
       if (s.steps === steps) { s.ms = performance.now() - t0; s.done = true; return; }
       const d = v.clientHeight / 3;
       if (dir > 0 && v.scrollTop + v.clientHeight + d > v.scrollHeight) { dir = -1; s.turns++; }
       else if (dir < 0 && v.scrollTop - d < 0) { dir = 1; s.turns++; }
       v.scrollTop += dir * d; s.steps++;
       setTimeout(step, intervalMs);
     };
     setTimeout(step, 0);`,
    [name, SCROLL_STEPS, SCROLL_INTERVAL_MS],
  );
  const r = await watch(
    async () => {
      const s = await driver.execute("return window['__qvBench' + arguments[0]];", [name]);
      return { ...s, progress: s.steps };
    },
    { budgetMs: 600000, stallMs: 60000 },
  );
  return { seconds: +(r.ms / 1000).toFixed(2), steps: r.steps, turns: r.turns, mostPageElements: r.mostPages, ended: r.ended };
}

const median = (xs) => {
  const v = xs.filter((x) => x !== null).sort((a, b) => a - b);
  if (v.length === 0) return null;
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const load = () => loadavg().map((x) => +x.toFixed(2));
// Where the run has got to, on stderr.
const note = (what) => process.stderr.write(`bench-viewer: ${what}\n`);

await makeDocument();
const book = books();
const driver = await Driver.start({ env });
try {
  await driver.newSession(binary);
  await driver.setTimeouts(30000);
  const frontEnd = await watch(
    async () => ({ done: await driver.execute("return !!window.__qvController && document.visibilityState === 'visible';") }),
    { budgetMs: 120000, stallMs: 120000 },
  );
  if (!frontEnd.done) throw new Error("the front end did not come up");
  const loadAtStart = load();

  // Open to the first page on screen: 500 and 1,056 pages, alternating.
  const opens = { 500: [], 1056: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const [pages, path] of [[500, pdf], [1056, book[1056]]]) {
      const o = await openTimed(path);
      note(`open ${pages} pages: first page ${o.firstPageMs} ms`);
      await settle(5000);
      opens[pages].push(o);
      await closeTab(o.docId);
    }
  }
  const openFigures = Object.fromEntries(
    Object.entries(opens).map(([pages, os]) => [
      pages,
      {
        medianFirstPageMs: median(os.map((o) => o.firstPageMs)),
        medianTabMs: median(os.map((o) => o.tabMs)),
        firstPageMs: os.map((o) => o.firstPageMs),
      },
    ]),
  );

  // The steady scroll: 1,056 pages beside 14, alternating.
  const scrolls = { 14: [], 1056: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const pages of [1056, 14]) {
      const o = await openTimed(book[pages]);
      // The pages panel draws every page's thumbnail once, in the background;
      // the scroll starts when it has.
      await watch(
        async () => {
          const n = await driver.execute("return window.__qvDocumentArea.storedPanelThumbnails;");
          return { done: n === pages, progress: n };
        },
        { budgetMs: 300000, stallMs: 30000 },
      );
      await settle(5000);
      resetRunPeak();
      const r = await steadyScroll(`Steady${pages}x${round}`);
      await settle(5000);
      scrolls[pages].push({ ...r, webProcessPeakRssMiB: mib(runPeakKiB) });
      note(`steady scroll ${pages} pages: ${r.seconds} s`);
      await closeTab(o.docId);
    }
  }
  const scrollFigures = Object.fromEntries(
    Object.entries(scrolls).map(([pages, rs]) => [
      pages,
      {
        medianSeconds: median(rs.map((r) => r.seconds)),
        idealSeconds: (SCROLL_STEPS * SCROLL_INTERVAL_MS) / 1000,
        medianWebProcessPeakRssMiB: median(rs.map((r) => r.webProcessPeakRssMiB)),
        runs: rs,
      },
    ]),
  );

  // The 500-page document in detail.
  const open = await openTimed(pdf);
  const docId = open.docId;
  const pages = await watch(
    async () => {
      const n = await pageCount();
      return { pages: n, done: n === PAGES, progress: n };
    },
    { budgetMs: 120000, stallMs: 60000 },
  );
  await settle(10000);
  const afterOpen = await renders();
  const pageElements = await laidOutPages();
  const byStep = { open: webProcessMemory() };

  // The pages panel's thumbnails are rendered one after another; the
  // scrolling below starts once they are all there (or have stopped coming).
  // The panel shows only those near its view and keeps the others encoded.
  const thumbs = await watch(
    async () => {
      const n = await driver.execute(`return window.__qvDocumentArea.storedPanelThumbnails ?? ${shownCount(".pages-panel-thumb img")};`);
      return { thumbnails: n, done: n === PAGES, progress: n };
    },
    { budgetMs: 300000, stallMs: 30000 },
  );
  byStep.thumbnails = webProcessMemory();
  const panelImages = await driver.execute(`return ${shownCount(".pages-panel-thumb img")};`);

  // A jump to the middle renders only the pages there.
  const jumpBefore = await renders();
  await driver.execute("window.__qvDocumentArea.scrollToPage(arguments[0], 250);", [docId]);
  const jumpShown = await watch(
    async () => ({ done: await driver.execute(`return ${shownCount('.viewer .page[data-page-index="250"] img')} === 1;`) }),
    { budgetMs: 60000, stallMs: 60000 },
  );
  await settle(15000);
  const jump = {
    renders: (await renders()) - jumpBefore,
    imgs: await driver.execute(
      "return [...document.querySelectorAll('.viewer .page')].filter((q) => q.querySelector('img') && Math.abs(+q.dataset.pageIndex - 250) > 3).length;",
    ),
    page251Shown: !!jumpShown.done,
  };
  byStep.jump = webProcessMemory();

  // A fling from the top to the bottom, a viewport's height every 8 ms: the
  // pages it only passes by are never rendered.
  await driver.execute("document.querySelector('.viewer').scrollTop = 0;");
  await settle(15000);
  const fling = await scrollThrough("Fling", 8, 120000);
  await settle(15000);
  byStep.fling = webProcessMemory();

  // A sweep from the top to the bottom, a viewport's height every 60 ms; the
  // memory is read once the renders it asked for have all been asked.
  const sweep = await scrollThrough("Sweep", 60, 300000);
  const settled = await settle(30000);
  const cache = await driver.execute("return window.__qvDocumentArea.cachedPageImages;");
  const withImages = await driver.execute("return [...document.querySelectorAll('.viewer .page')].filter((q) => q.querySelector('img')).length;");
  const shownAfterSweep = await driver.execute(`return ${shownCount(".viewer .page img")};`);
  sampleWebProcess();
  byStep.sweep = webProcessMemory();
  const memory = memoryOf(driver.child.pid);

  const result = {
    // The load average (1, 5, 15 minutes) at the start and at the end.
    load: { atStart: loadAtStart, atEnd: load() },
    openToFirstPage: openFigures,
    steadyScroll: scrollFigures,
    pages: pages.pages,
    openToTabMs: open.tabMs,
    openToFirstPageMs: open.firstPageMs,
    pageElements,
    rendersAfterOpen: afterOpen,
    panelThumbnails: { rendered: thumbs.thumbnails, shown: panelImages, seconds: thumbs.waitedSeconds, ended: thumbs.ended },
    jumpToPage251: jump,
    fling,
    sweep,
    settledAfterSweep: { seconds: settled.waitedSeconds, ended: settled.ended },
    cachedImagesAfterSweep: cache,
    pageElementsHoldingAnImage: withImages,
    shownAfterSweep,
    // After the sweep: VmRSS, Pss (smaps_rollup) and VmHWM (the peak since start).
    memoryMiB: memory,
    webProcessPeakRssDuringRunMiB: mib(sampledPeakKiB),
    // The web process after each step: where its memory came from.
    webProcessByStepMiB: byStep,
  };
  console.log(JSON.stringify(result, null, 2));
} finally {
  await driver.close();
}
