import { writeFileSync } from "node:fs";
import { Driver, launchAgain, testSetup, waitFor } from "/work/wt/viewer/e2e/webdriver.mjs";
import { PDFDocument, StandardFonts } from "pdf-lib";
const { binary, work, env } = testSetup("dbg-", "http://127.0.0.1:9/api");
const doc = await PDFDocument.create(); const font = await doc.embedFont(StandardFonts.Helvetica);
for (let i = 1; i <= 20; i++) doc.addPage([612, 792]).drawText(`Page ${i}`, { x: 72, y: 700, size: 28, font });
writeFileSync(work + "/t.pdf", await doc.save());
const driver = await Driver.start({ env });
try {
  await driver.newSession(binary); await driver.setTimeouts(60000);
  await waitFor("fe", () => driver.execute("return !!window.__qvController && document.visibilityState === 'visible';"));
  await launchAgain(binary, [work + "/t.pdf"], env);
  await waitFor("pages", () => driver.execute("return document.querySelectorAll('.page').length === 20;"));
  await new Promise((r) => setTimeout(r, 1500));
  await driver.execute("window.__log = []; const v = document.querySelector('.viewer'); window.__v = v; const d = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop'); Object.defineProperty(v, 'scrollTop', { get() { return d.get.call(this); }, set(x) { window.__log.push('set ' + x + ' ' + new Error().stack.split(String.fromCharCode(10)).slice(1,4).join('|')); d.set.call(this, x); } }); v.addEventListener('scroll', () => window.__log.push('scroll ' + v.scrollTop)); document.addEventListener('click', (e) => window.__log.push('click ' + e.target.className), true); return 1;");
  await driver.click('.pages-panel-cell[data-page-index="14"] .pages-panel-thumb');
  await new Promise((r) => setTimeout(r, 2000));
  console.log(await driver.execute("const v = document.querySelector('.viewer'); return { same: window.__v === v, log: window.__log.slice(-8), top: v.scrollTop, h: v.scrollHeight, status: document.querySelector('.workspace-status').textContent, sel: document.querySelectorAll('.pages-panel-thumb.selected').length };"));
  writeFileSync("/tmp/qvv/dbg.png", await driver.screenshot());
} finally { await driver.close(); }
