// The viewer on a 500-page document in the real program (under Xvfb, through
// WebKitWebDriver): the time from opening to the first page on screen, which
// pages a jump and a sweep through the document render, and the memory of the
// program's processes after the sweep. Run by scripts/bench-viewer.sh.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, testSetup, waitFor } from "../../e2e/webdriver.mjs";

const PAGES = 500;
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

// Resident memory (KiB) of a process and its descendants, by name.
function memoryOf(rootPid) {
  const rows = execFileSync("ps", ["-eo", "pid=,ppid=,rss=,comm="], { encoding: "utf8" }).trim().split("\n");
  const procs = rows.map((r) => r.trim().split(/\s+/)).map(([pid, ppid, rss, ...comm]) => ({ pid: +pid, ppid: +ppid, rss: +rss, comm: comm.join(" ") }));
  const out = [];
  const walk = (pid) => {
    for (const p of procs.filter((q) => q.ppid === pid)) {
      out.push(p);
      walk(p.pid);
    }
  };
  walk(rootPid);
  return out;
}

const renders = (driver) => driver.execute("return window.__qvDocumentArea.pageImageRequests;");
const rendered = (driver) =>
  driver.execute(
    "return [...document.querySelectorAll('.viewer .page')].filter((p) => { const i = p.querySelector('img'); return i && i.complete && i.naturalWidth > 0; }).length;",
  );

await makeDocument();
const driver = await Driver.start({ env });
try {
  await driver.newSession(binary);
  await driver.setTimeouts(120000);
  await waitFor("the front end", () => driver.execute("return !!window.__qvController && document.visibilityState === 'visible';"));

  // Open to the first page on screen, timed in the page.
  const open = await driver.executeAsync(
    `const [path, done] = arguments; const t0 = performance.now(); let tab = null;
     const seen = () => { const img = document.querySelector('.viewer .page[data-page-index="0"] img'); return img && img.complete && img.naturalWidth > 0; };
     const poll = () => { if (tab === null && document.querySelector('.viewer .page')) tab = performance.now() - t0;
       if (seen()) done({ tab, first: performance.now() - t0 }); else setTimeout(poll, 2); };
     window.__qvController.onOpenPath(path); poll();`,
    [pdf],
  );
  await waitFor("the pages", async () => (await driver.execute("return document.querySelectorAll('.viewer .page').length;")) === PAGES);
  await new Promise((r) => setTimeout(r, 1500));
  const afterOpen = await renders(driver);
  // The pages panel's thumbnails are rendered one after another; the
  // scrolling below starts once they are all there.
  const thumbsStart = Date.now();
  await waitFor(
    "the panel's thumbnails",
    () => driver.execute("return [...document.querySelectorAll('.pages-panel-thumb img')].filter((i) => i.complete && i.naturalWidth > 0).length;").then((n) => n === PAGES),
    { timeoutMs: 300000, intervalMs: 500 },
  );
  const thumbnailsSeconds = +((Date.now() - thumbsStart) / 1000 + 1.5).toFixed(1);

  // A jump to the middle renders only the pages there.
  const jump = await driver.executeAsync(
    `const done = arguments[0]; const v = document.querySelector('.viewer'); const before = window.__qvDocumentArea.pageImageRequests;
     const p = document.querySelector('.viewer .page[data-page-index="250"]'); v.scrollTop += p.getBoundingClientRect().top - v.getBoundingClientRect().top;
     setTimeout(() => done({ renders: window.__qvDocumentArea.pageImageRequests - before,
       imgs: [...document.querySelectorAll('.viewer .page')].filter((q) => q.querySelector('img') && Math.abs(+q.dataset.pageIndex - 250) > 3).length }), 2500);`,
  );

  // A fling from the top to the bottom, a viewport's height every 8 ms: the
  // pages it only passes by are never rendered.
  const fling = await driver.executeAsync(
    `const done = arguments[0]; const v = document.querySelector('.viewer'); v.scrollTop = 0;
     setTimeout(() => { const before = window.__qvDocumentArea.pageImageRequests; const t0 = performance.now();
       const step = () => { if (v.scrollTop + v.clientHeight >= v.scrollHeight - 1) { setTimeout(() => done({ ms: performance.now() - t0,
           renders: window.__qvDocumentArea.pageImageRequests - before }), 2000); return; }
         v.scrollTop += v.clientHeight; setTimeout(step, 8); };
       step(); }, 2000);`,
  );

  // A sweep from the top to the bottom, a viewport's height every 60 ms.
  const sweep = await driver.executeAsync(
    `const done = arguments[0]; const v = document.querySelector('.viewer'); v.scrollTop = 0; const t0 = performance.now();
     const before = window.__qvDocumentArea.pageImageRequests;
     const step = () => { if (v.scrollTop + v.clientHeight >= v.scrollHeight - 1) { setTimeout(() => done({ ms: performance.now() - t0,
         renders: window.__qvDocumentArea.pageImageRequests - before }), 2000); return; }
       v.scrollTop += v.clientHeight; setTimeout(step, 60); };
     step();`,
  );
  const cache = await driver.execute("return window.__qvDocumentArea.cachedPageImages;");
  const withImages = await driver.execute("return [...document.querySelectorAll('.viewer .page')].filter((q) => q.querySelector('img')).length;");
  const procs = memoryOf(driver.child.pid).filter((p) => /quorvane|WebKitWeb|WebKitNet/.test(p.comm));
  const rssMiB = Object.fromEntries(procs.map((p) => [p.comm, Math.round(p.rss / 1024)]));

  const result = {
    pages: PAGES,
    openToTabMs: Math.round(open.tab),
    openToFirstPageMs: Math.round(open.first),
    rendersAfterOpen: afterOpen,
    panelThumbnailsSeconds: thumbnailsSeconds,
    jumpToPage251: jump,
    fling: { seconds: +(fling.ms / 1000).toFixed(1), renders: fling.renders },
    sweep: { seconds: +(sweep.ms / 1000).toFixed(1), renders: sweep.renders },
    cachedImagesAfterSweep: cache,
    pageElementsHoldingAnImage: withImages,
    shownAfterSweep: await rendered(driver),
    residentMiB: rssMiB,
  };
  console.log(JSON.stringify(result, null, 2));
} finally {
  await driver.close();
}
