// End to end: the real program under Xvfb, driven through WebKitWebDriver.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, invoke, launchAgain as launchAgainWith, testSetup, waitFor } from "./webdriver.mjs";

const apiBase = "http://127.0.0.1:9/api";
const { binary, outDir, work, env } = testSetup("run-", apiBase);

async function makePdf(path) {
  const doc = await PDFDocument.create();
  const page = doc.addPage([612, 792]);
  const font = await doc.embedFont(StandardFonts.Helvetica);
  page.drawText("Quorvane end-to-end page", { x: 72, y: 700, size: 24, font });
  const bytes = await doc.save();
  writeFileSync(path, bytes);
  return bytes;
}

const launchAgain = (args) => launchAgainWith(binary, args, env);

describe("desktop program", () => {
  let driver;
  let pdfPath;
  let pdfBytes;
  const driverLog = [];

  // Starts the program in a new session and waits until the front end has
  // mounted and asked the shell to show the window.
  async function launch() {
    await driver.newSession(binary);
    await driver.setTimeouts(60000);
    await waitFor("the front end", () =>
      driver.execute(
        "return !!window.__QVPDF__ && !!document.querySelector('#root .home-view') && document.visibilityState === 'visible';",
      ),
    );
  }

  before(async () => {
    pdfPath = join(work, "sample.pdf");
    pdfBytes = await makePdf(pdfPath);
    driver = await Driver.start({ env, log: (l) => driverLog.push(l) });
    await launch();
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("shows the main window with the embedded front end", async () => {
    const page = await driver.execute(
      "return { url: location.href, title: document.title, theme: document.documentElement.dataset.theme, heading: document.querySelector('.home-hero h1').textContent };",
    );
    assert.equal(page.url, "qvapp://localhost/index.html");
    assert.equal(page.title, "Quorvane PDF Editor");
    assert.equal(page.theme, "dark");
    assert.equal(page.heading, "Recent files");
    const rect = await driver.windowRect();
    assert.ok(rect.width >= 900 && rect.height >= 600, JSON.stringify(rect));
    await waitFor("the version line", () =>
      driver.execute("return document.querySelector('.home-version')?.textContent === 'Version 1.9.5';"),
    );
    writeFileSync(join(outDir, "main-window.png"), await driver.screenshot());
  });

  it("answers get_app_config with the overridden base address", async () => {
    const r = await invoke(driver, "get_app_config");
    const serviceOrigins = { api: "https://api.quorvane.com", site: "https://quorvane.com", webApp: "https://app.quorvane.com" };
    assert.deepEqual(r.ok, { apiBase, appVersion: "1.9.5", storeBuild: false, serviceOrigins });
    assert.deepEqual(r.keys, ["apiBase", "appVersion", "storeBuild", "serviceOrigins"]);
    assert.deepEqual((await invoke(driver, "app_ready")).ok, null);
  });

  it("opens and renders a real PDF through the engine, bytes crossing as binary", async () => {
    const opened = await invoke(driver, "open_document", { path: pdfPath });
    assert.ok(opened.ok, JSON.stringify(opened));
    assert.equal(opened.ok.page_count, 1);
    assert.deepEqual(opened.ok.page_sizes, [{ width_pts: 612, height_pts: 792 }]);

    const png = await invoke(driver, "render_page", { docId: opened.ok.doc_id, pageIndex: 0, widthPx: 306 });
    assert.deepEqual(png.ok.head, [137, 80, 78, 71, 13, 10, 26, 10]);
    assert.ok(png.ok.bytes > 1000);

    const fromBytes = await invoke(
      driver,
      "open_document_bytes",
      { bytes: Buffer.from(pdfBytes).toString("base64") },
      { bytesFromBase64: ["bytes"] },
    );
    assert.ok(fromBytes.ok, JSON.stringify(fromBytes));
    assert.ok(fromBytes.ok.doc_id > opened.ok.doc_id);

    const read = await invoke(driver, "read_document_bytes", { path: pdfPath });
    assert.equal(read.ok.bytes, statSync(pdfPath).size);
    assert.deepEqual(read.ok.head.slice(0, 5), [37, 80, 68, 70, 45]);

    assert.deepEqual(await invoke(driver, "close_document", { docId: opened.ok.doc_id }), { ok: null, keys: null });
    const gone = await invoke(driver, "render_page", { docId: opened.ok.doc_id, pageIndex: 0, widthPx: 10 });
    assert.equal(gone.err, `unknown doc_id ${opened.ok.doc_id}`);
  });

  it("refuses commands the window is not granted, and unknown ones", async () => {
    assert.deepEqual(await invoke(driver, "plugin:clipboard|write_text", { text: "x" }), {
      err: 'command plugin:clipboard|write_text not allowed on window "main"',
    });
    assert.deepEqual(await invoke(driver, "plugin:window|close"), {
      err: 'command plugin:window|close not allowed on window "main"',
    });
    assert.deepEqual(await invoke(driver, "File_size", { path: pdfPath }), { err: "command File_size not found" });
    const bad = await invoke(driver, "render_page", { docId: 1, pageIndex: -1, widthPx: 10 });
    assert.match(bad.err, /pageIndex/);
  });

  it("enforces the content security policy", async () => {
    const r = await driver.executeAsync(`
      const done = arguments[0];
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective.split(" ")[0]));
      const inline = document.createElement("script");
      inline.textContent = "window.__inlineRan = true;";
      document.head.appendChild(inline);
      const load = (src) => new Promise((ok) => {
        const img = new Image();
        img.onload = () => ok("loaded");
        img.onerror = () => ok("blocked");
        img.src = src;
      });
      const dataPng = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
      // A base element, a form and a plugin object are each refused.
      const base = document.createElement("base");
      base.href = "https://example.com/";
      document.head.appendChild(base);
      const baseKept = document.baseURI.startsWith("https://example.com");
      base.remove();
      const frame = document.createElement("iframe");
      frame.name = "qv-form-target";
      frame.hidden = true;
      document.body.appendChild(frame);
      const form = document.createElement("form");
      form.action = "https://example.com/submit";
      form.target = frame.name;
      document.body.appendChild(form);
      form.submit();
      const object = document.createElement("object");
      object.data = "https://example.com/x.swf";
      object.type = "application/x-shockwave-flash";
      document.body.appendChild(object);
      Promise.all([
        load("https://example.com/x.png"),
        load(dataPng),
        fetch("https://example.com/").then(() => "fetched", () => "blocked"),
      ]).then(([remoteImage, dataImage, remoteFetch]) => setTimeout(() => {
        form.remove();
        frame.remove();
        object.remove();
        done({ inlineRan: window.__inlineRan === true, remoteImage, dataImage, remoteFetch, baseKept, violations });
      }, 300));
    `);
    assert.equal(r.inlineRan, false, "an inline script without the nonce must not run");
    assert.equal(r.remoteImage, "blocked");
    assert.equal(r.dataImage, "loaded");
    assert.equal(r.remoteFetch, "blocked");
    assert.ok(r.violations.some((v) => v.startsWith("script-src") || v === "default-src"), r.violations.join());
    assert.ok(r.violations.includes("img-src"), r.violations.join());
    assert.ok(r.violations.includes("connect-src"), r.violations.join());
    assert.equal(r.baseKept, false, "a base element must not change the page's base address");
    for (const directive of ["base-uri", "form-action", "object-src"]) assert.ok(r.violations.includes(directive), `${directive}: ${r.violations.join()}`);
  });

  it("keeps the main window on the embedded pages", async () => {
    await driver.execute("window.__stay = 1; location.href = 'https://example.com/'; return null;");
    await driver.execute("const a = document.createElement('a'); a.href = 'qvpdf://auth?token=x'; document.body.appendChild(a); a.click(); return null;");
    // A refused navigation leaves this very page (its marker) in place.
    const check = await invoke(driver, "get_app_config");
    assert.ok(check.ok);
    assert.deepEqual(await driver.execute("return [location.href, window.__stay];"), ["qvapp://localhost/index.html", 1]);
  });

  it("receives files and links from a second launch", async () => {
    await driver.execute(`
      window.__opened = []; window.__links = [];
      window.__QVPDF__.listen("open-files", (p) => window.__opened.push(p));
      window.__QVPDF__.listen("deep-link://new-url", (p) => window.__links.push(p));
      return null;`);
    const second = join(work, "Second File.PDF");
    writeFileSync(second, pdfBytes);
    const run = await launchAgain([second, join(work, "notes.txt")]);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the open-files event", () => driver.execute("return window.__opened.length === 1;"));
    assert.deepEqual(await driver.execute("return window.__opened;"), [[second]]);
    assert.deepEqual((await invoke(driver, "take_pending_open_files")).ok, [second]);
    assert.deepEqual((await invoke(driver, "take_pending_open_files")).ok, []);

    const link = "qvpdf://auth?token=qvp_abc";
    assert.equal((await launchAgain([link])).code, 0);
    await waitFor("the deep link", () => driver.execute("return window.__links.length === 1;"));
    assert.deepEqual(await driver.execute("return window.__links;"), [[link]]);
    assert.deepEqual((await invoke(driver, "plugin:deep-link|get_current")).ok, null);
  });

  it("keeps the page's preferences across a restart", async () => {
    await driver.execute("localStorage.setItem('qvpdf.theme', 'light'); return null;");
    await driver.endSession();
    // The first instance has ended: a new launch becomes the running program.
    await launch();
    assert.equal(await driver.execute("return document.documentElement.dataset.theme;"), "light");
    writeFileSync(join(outDir, "main-window-light.png"), await driver.screenshot());
  });
});
