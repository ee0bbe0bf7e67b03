// The viewer on a 500-page document in the real program (under Xvfb, through
// WebKitWebDriver): the time from opening to the first page on screen, which
// pages a jump and a sweep through the document render, and the memory of the
// program's processes after the sweep. Run by scripts/bench-viewer.sh.
//
// Every step runs in the page on its own timers and is watched from here with
// short polls, so a slow machine stretches a step instead of failing it: a
// step ends when it is done, when it stops making progress, or when its
// budget runs out, and the figures say which and how far it got.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, testSetup } from "../../e2e/webdriver.mjs";

const PAGES = 500;
const POLL_MS = 500;
const { binary, work, env } = testSetup("bench-viewer-");
const pdf = join(work, "Five hundred.pdf");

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
let webPid = null;
let sampledPeakKiB = 0;
function sampleWebProcess() {
  if (webPid === null) webPid = processesOf(driver.child.pid).find((p) => /WebKitWeb/.test(p.comm))?.pid ?? null;
  const rss = webPid === null ? null : procKiB(webPid, "status", "VmRSS");
  if (rss !== null) sampledPeakKiB = Math.max(sampledPeakKiB, rss);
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

await makeDocument();
const driver = await Driver.start({ env });
try {
  await driver.newSession(binary);
  await driver.setTimeouts(30000);
  const frontEnd = await watch(
    async () => ({ done: await driver.execute("return !!window.__qvController && document.visibilityState === 'visible';") }),
    { budgetMs: 120000, stallMs: 120000 },
  );
  if (!frontEnd.done) throw new Error("the front end did not come up");

  // Open to the first page on screen, timed in the page.
  await driver.execute(
    `const path = arguments[0]; const t0 = performance.now(); const o = { tab: null, first: null }; window.__qvBenchOpen = o;
     const seen = () => { const img = document.querySelector('.viewer .page[data-page-index="0"] img'); return img && img.complete && img.naturalWidth > 0; };
     const poll = () => { if (o.tab === null && document.querySelector('.viewer .page')) o.tab = performance.now() - t0;
       if (seen()) o.first = performance.now() - t0; else setTimeout(poll, 2); };
     window.__qvController.onOpenPath(path); poll();`,
    [pdf],
  );
  const open = await watch(
    async () => {
      const o = await driver.execute("return window.__qvBenchOpen;");
      return { ...o, done: o.first !== null, progress: o.tab };
    },
    { budgetMs: 120000, stallMs: 120000 },
  );
  const pages = await watch(
    async () => {
      const n = await driver.execute("return document.querySelectorAll('.viewer .page').length;");
      return { pages: n, done: n === PAGES, progress: n };
    },
    { budgetMs: 120000, stallMs: 60000 },
  );
  await settle(10000);
  const afterOpen = await renders();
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
  await driver.execute(
    `const v = document.querySelector('.viewer'); const p = document.querySelector('.viewer .page[data-page-index="250"]');
     v.scrollTop += p.getBoundingClientRect().top - v.getBoundingClientRect().top;`,
  );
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
    pages: PAGES,
    openToTabMs: open.tab === null ? null : Math.round(open.tab),
    openToFirstPageMs: open.first === null ? null : Math.round(open.first),
    pageElements: pages.pages,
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
