// End to end: password flows of the real program. A protected file asks for
// its password in the page; an owner-only file keeps its restrictions after
// an edit and a save; File ▸ Protect Using Password… protects a plain file
// at its next save. The protected files are made with qpdf.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { Driver, launchAgain, screenCapturer, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const { binary, outDir, work, env } = testSetup("run-protect-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);
const screenshotScreen = screenCapturer(outDir, env);

function qpdf(...args) {
  return spawnSync("qpdf", args, { encoding: "utf8" });
}

async function makePlainPdf(path, pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < pages; i++) doc.addPage([612, 792]).drawText(`Page ${i + 1}`, { x: 72, y: 700, size: 24, font });
  writeFileSync(path, await doc.save());
}

// qpdf's report without the lines that change with every write.
function restrictions(path) {
  const r = qpdf("--show-encryption", path);
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split("\n").filter((l) => /: (allowed|not allowed)$|^R = |^P = |^User password = $/.test(l.trim()));
}

describe("protection and password flows", () => {
  let driver;
  const tabs = () => driver.execute("return [...document.querySelectorAll('.tab-doc .tab-doc-main')].map((t) => t.title);");
  const dialogText = () => driver.execute("const d = document.querySelector('[role=dialog]'); return d && d.textContent;");
  const shot = async (name) => writeFileSync(join(outDir, name), await driver.screenshot());
  const activeTab = () => driver.execute("const c = window.__qvController; const t = c.activeTab(); return t && { dirty: t.dirty, name: t.name, encryption: t.encryption === undefined ? 'none' : 'set' };");

  before(async () => {
    driver = await Driver.start({ env });
    await driver.newSession(binary);
    await driver.setTimeouts(60000);
    await waitFor("the front end", () => driver.execute("return !!window.__qvController && document.visibilityState === 'visible';"));
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("asks for the password of an AES-256 file, refuses a wrong one and then opens it", async () => {
    const plain = join(work, "plain-secret.pdf");
    const secret = join(work, "Secret.pdf");
    await makePlainPdf(plain, 2);
    const made = qpdf("--encrypt", "open-sesame", "owner-pw", "256", "--", plain, secret);
    assert.equal(made.status, 0, made.stderr);

    const run = await launchAgain(binary, [secret], env);
    assert.equal(run.code, 0, run.stderr);
    const first = await waitFor("the password prompt", dialogText);
    assert.match(first, /Password Required/);
    assert.match(first, /"Secret\.pdf" is password protected\. Enter the password to open it\./);
    assert.equal(await driver.execute("return document.querySelector('[role=dialog] [role=alert]');"), null);
    assert.equal(await driver.execute("return document.activeElement && document.activeElement.type;"), "password");

    await driver.type("[role=dialog] input[type=password]", "wrong-one");
    await driver.click("[role=dialog] .btn-primary");
    const error = await waitFor("the error line", () => driver.execute("const a = document.querySelector('[role=dialog] [role=alert]'); return a && a.textContent;"));
    assert.equal(error, "The password is incorrect. Try again.");
    // A new request starts with an empty field.
    assert.equal(await driver.execute("return document.querySelector('[role=dialog] input[type=password]').value;"), "");
    await shot("protect-password-wrong.png");
    assert.deepEqual(await tabs(), []);

    await driver.type("[role=dialog] input[type=password]", "open-sesame\uE007");
    await waitFor("the document tab", async () => (await tabs()).includes("Secret"));
    assert.equal(await dialogText(), null);
    const tab = await driver.execute("const t = window.__qvController.activeTab(); return { pages: t.docInfo.page_count, method: t.security && t.security.method };");
    assert.deepEqual(tab, { pages: 2, method: "aes256" });
    await shot("protect-opened.png");
  });

  it("saves an edited owner-only file with the same restrictions, asking nothing", async () => {
    const plain = join(work, "plain-owner.pdf");
    const locked = join(work, "Locked.pdf");
    await makePlainPdf(plain, 2);
    const made = qpdf("--encrypt", "", "the-owner", "256", "--print=none", "--modify=none", "--", plain, locked);
    assert.equal(made.status, 0, made.stderr);
    const before = restrictions(locked);
    assert.ok(before.some((l) => /print low resolution: not allowed/.test(l)), before.join("\n"));
    const mtime = statSync(locked).mtimeMs;

    const run = await launchAgain(binary, [locked], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the tab", async () => (await tabs()).includes("Locked"));
    assert.equal(await dialogText(), null);

    const rotated = await driver.executeAsync(`const done = arguments[0]; const c = window.__qvController;
      c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]).then(() => done(true), (e) => done(String(e)));`);
    assert.equal(rotated, true);
    await waitFor("the dirty tab", async () => (await activeTab())?.dirty);
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    await waitFor("the save", async () => statSync(locked).mtimeMs !== mtime && !(await activeTab()).dirty);
    assert.equal(await dialogText(), null);

    assert.deepEqual(restrictions(locked), before);
    const needs = qpdf("--requires-password", locked);
    assert.equal(needs.status, 3, "an owner-only file opens without a password");
    const out = join(work, "locked-decrypted.pdf");
    assert.equal(qpdf("--decrypt", locked, out).status, 0);
    const saved = await PDFDocument.load(readFileSync(out));
    assert.equal(saved.getPage(0).getRotation().angle, 90);
  });

  it("protects a plain file from File ▸ Protect Using Password… at the next save", async () => {
    const open = join(work, "Open.pdf");
    await makePlainPdf(open, 1);
    const original = readFileSync(open);
    const run = await launchAgain(binary, [open], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the tab", async () => (await activeTab())?.name === "Open");
    await new Promise((r) => setTimeout(r, 800));

    // File is the second menu; with a clean document its enabled items run
    // Open…, Open Recent, Create, Save As…, Save as Other, Compress a PDF,
    // Export a PDF, Protect Using Password…
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down"), "");
    await new Promise((r) => setTimeout(r, 400));
    screenshotScreen("protect-menu.png");
    assert.equal(x("key", TITLE, "Return"), "");
    const dialog = await waitFor("the protect dialog", dialogText);
    assert.match(dialog, /Protect Using Password/);
    assert.match(dialog, /Enter a password to open the document\./);
    assert.equal(await driver.execute("return [...document.querySelectorAll('[role=dialog] .btn-primary')].find((b) => b.textContent === 'Apply Protection').disabled;"), true);

    const field = (label) => `[role=dialog] input[id="${label}"]`;
    const idOf = (label) => driver.execute("const l = [...document.querySelectorAll('[role=dialog] label')].find((e) => e.textContent === arguments[0]); return l.htmlFor;", [label]);
    await driver.type(field(await idOf("Document Open Password")), "Tr1cky!pass");
    await driver.type(field(await idOf("Confirm Document Open Password")), "Tr1cky!pass");
    await waitFor("a valid form", async () => !(await driver.execute("return document.querySelector('[role=dialog] [role=alert]');")));
    assert.match(await dialogText(), /Strong/);
    await shot("protect-dialog.png");
    await driver.click("[role=dialog] .btn-primary");
    const toast = await waitFor("the toast", () => driver.execute("return document.body.textContent.includes('Protection will be applied when you save.');"));
    assert.ok(toast);
    assert.ok(readFileSync(open).equals(original), "nothing is written before the save");
    assert.deepEqual(await activeTab(), { dirty: true, name: "Open", encryption: "set" });

    await new Promise((r) => setTimeout(r, 800));
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    await waitFor("the save", async () => !(await activeTab()).dirty);
    assert.equal(qpdf("--requires-password", open).status, 0, "a password is needed");
    const check = qpdf("--password=Tr1cky!pass", "--check", open);
    assert.equal(check.status, 0, check.stdout + check.stderr);
    assert.match(qpdf("--password=Tr1cky!pass", "--show-encryption", open).stdout, /R = 6/);
  });

  it("asks to keep a password-opened file protected and wants its password again", async () => {
    const secret = join(work, "Secret.pdf");
    await driver.click(".tab-doc .tab-doc-main[title=Secret]");
    await waitFor("the Secret tab", async () => (await activeTab())?.name === "Secret");
    const rotated = await driver.executeAsync(`const done = arguments[0]; const c = window.__qvController;
      c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 1, quarterTurns: 1 }]).then(() => done(true), (e) => done(String(e)));`);
    assert.equal(rotated, true);
    await waitFor("the dirty tab", async () => (await activeTab())?.dirty);
    await new Promise((r) => setTimeout(r, 800));
    const mtime = statSync(secret).mtimeMs;
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    assert.equal(x("wait", "Password Protection"), "");
    screenshotScreen("protect-keep-question.png");
    // The first button, Keep Protected, has the focus.
    assert.equal(x("key", "Password Protection", "Return"), "");
    const prompt = await waitFor("the re-entry prompt", dialogText);
    assert.match(prompt, /Re-enter the password for "Secret" to keep it protected\./);
    await driver.type("[role=dialog] input[type=password]", "open-sesam\uE007");
    const error = await waitFor("the mismatch", () => driver.execute("const a = document.querySelector('[role=dialog] [role=alert]'); return a && a.textContent;"));
    assert.equal(error, "That isn't this document's current password. Try again.");
    assert.equal(statSync(secret).mtimeMs, mtime);
    await driver.type("[role=dialog] input[type=password]", "open-sesame\uE007");
    await waitFor("the save", async () => !(await activeTab()).dirty);
    assert.equal(qpdf("--requires-password", secret).status, 0, "a password is needed");
    const check = qpdf("--password=open-sesame", "--check", secret);
    assert.equal(check.status, 0, check.stdout + check.stderr);
    // The permissions password is a new one of its own, not the open password.
    const shown = qpdf("--password=open-sesame", "--show-encryption", secret).stdout;
    assert.match(shown, /Supplied password is user password/);
  });
});
