// End to end: Insert Pages ▸ From Scanner opens the scanner window, two scans
// from SANE's test backend become two pages of the document, and the title
// bar's Share button saves the changes first and hands the file to the
// application the user picks (a fake viewer from the test's desktop data).
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { PDFDocument } from "pdf-lib";
import { launchAgain, screenCapturer, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const { outDir, work, env, binary } = testSetup("run-scanner-");
const TITLE = "Quorvane PDF Editor";
const PANEL = "Scan Document";
const x = xkeysRunner(env);
const screenshotScreen = screenCapturer(outDir, env);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// SANE's test backend as the only scanner.
const sane = join(work, "sane");
mkdirSync(sane, { recursive: true });
writeFileSync(join(sane, "dll.conf"), "test\n");
copyFileSync("/etc/sane.d/test.conf", join(sane, "test.conf"));
env.SANE_CONFIG_DIR = sane;

// A fake PDF viewer that writes down the file it was asked to open.
const desktop = join(work, "desktop");
const marker = join(work, "viewer-was-given");
mkdirSync(join(desktop, "applications"), { recursive: true });
const viewer = join(work, "fake-viewer");
writeFileSync(viewer, `#!/bin/sh\nprintf '%s' "$1" > '${marker}'\n`);
chmodSync(viewer, 0o700);
writeFileSync(
  join(desktop, "applications", "fake-viewer.desktop"),
  `[Desktop Entry]\nType=Application\nName=Fake PDF Viewer\nExec=${viewer} %f\nMimeType=application/pdf;\n`,
);
writeFileSync(join(desktop, "applications", "mimeinfo.cache"), "[MIME Cache]\napplication/pdf=fake-viewer.desktop;\n");
// Ahead of the system's, which GTK still needs (schemas, icons).
env.XDG_DATA_DIRS = `${desktop}:/usr/share`;

async function makeDocument(path) {
  const doc = await PDFDocument.create();
  for (let i = 0; i < 3; i++) doc.addPage([612, 792]);
  writeFileSync(path, await doc.save());
}

describe("scanning pages in and sharing the file", () => {
  let driver;
  const pdf = join(work, "Scanned.pdf");
  const pageCount = () => driver.execute("return window.__qvController.activeTab()?.docInfo.page_count ?? 0;");
  const scanned = () => driver.execute("return window.__scanLog.length;");

  before(async () => {
    await makeDocument(pdf);
    driver = await startShell(binary, env);
    await driver.execute(`window.__scanLog = []; window.__QVPDF__.listen("scanner-page", (p) => window.__scanLog.push(p));`);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the pages", async () => (await pageCount()) === 3);
  });

  after(async () => {
    // The program may have quit already (the last test).
    if (driver) await driver.close().catch(() => {});
  });

  it("Insert Pages ▸ From Scanner adds a page for each scan once the window closes", async () => {
    await driver.pointerClick('.pages-panel-cell[data-page-index="0"] .pages-panel-thumb', { button: 2 });
    await waitFor("the page menu", () => driver.execute("return !!document.querySelector('.context-menu');"));
    await driver.pointerClick('.context-menu-item[aria-haspopup="menu"]');
    await waitFor("From Scanner", () =>
      driver.execute("return [...document.querySelectorAll('.context-menu-item')].some((b) => b.textContent.trim() === 'From Scanner');"),
    );
    await driver.execute(
      "[...document.querySelectorAll('.context-menu-item')].find((b) => b.textContent.trim() === 'From Scanner').click(); return true;",
    );
    assert.equal(x("wait", PANEL, "20"), "");

    // Return presses Scan once the test device is ready.
    for (let want = 1; want <= 2; want++) {
      for (let tries = 0; (await scanned()) < want && tries < 20; tries++) {
        assert.equal(x("key", PANEL, "Return"), "");
        await sleep(1000);
      }
      assert.equal(await scanned(), want);
    }
    screenshotScreen("scanner-panel.png");
    assert.equal(await pageCount(), 3, "nothing is inserted while the window is open");

    assert.equal(x("close", PANEL), "");
    assert.equal(x("gone", PANEL, "20"), "");
    await waitFor("the scanned pages", async () => (await pageCount()) === 5);
    const paths = await driver.execute("return window.__scanLog;");
    assert.equal(new Set(paths).size, 2);
    for (const p of paths) assert.match(p, /\/qvpdf-scan-\d+\/[^/]+\.png$/);
    writeFileSync(join(outDir, "scanner-inserted.png"), await driver.screenshot());
  });

  it("Share saves the changes first, then opens the file with the application chosen", async () => {
    await waitFor("the Share button", () => driver.execute("const b = document.querySelector('.titlebar button[aria-label=\"Share\"]'); return !!b && !b.disabled;"));
    await driver.click('.titlebar button[aria-label="Share"]');
    assert.equal(x("wait", "Unsaved Changes", "20"), "");
    // Save is the box's default button.
    assert.equal(x("key", "Unsaved Changes", "Return"), "");
    await waitFor("the file saved", () => {
      const r = spawnSync("qpdf", ["--show-npages", pdf], { encoding: "utf8" });
      return r.stdout.trim() === "5";
    });
    await sleep(1000);
    screenshotScreen("share-picker.png");
    // The picker's first entry has the focus: the fake viewer.
    assert.equal(x("key", TITLE, "Return"), "");
    await waitFor("the viewer given the file", () => existsSync(marker) && readFileSync(marker, "utf8") === pdf);
  });

  it("quitting removes the scan directory", async () => {
    const dir = dirname((await driver.execute("return window.__scanLog;"))[0]);
    assert.equal(existsSync(dir), true, "scanned files stay until the program ends");
    assert.equal(x("key", TITLE, "Control_L+q"), "");
    await waitFor("the scan directory gone", () => !existsSync(dir));
  });
});
