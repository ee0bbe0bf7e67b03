// End to end: File ▸ Save as Other ▸ Certified PDF… certifies a copy with the
// program's own identity, kept in a real secret store; pdfsig validates the
// copy, and reopened, the Certified PDF dialog shows the signer.
// Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { chords, formValues, makeLibreOfficeForm } from "./support/filled.mjs";
import { launchAgain, screenCapturer, startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";

const { outDir, work, env, binary } = testSetup("run-certify-");
const TITLE = "Quorvane PDF Editor";
const x = xkeysRunner(env);
const screenshotScreen = screenCapturer(outDir, env);

// A keyring of this test's own, unlocked with a test password, on the
// session bus the program uses.
function startKeyring() {
  const daemon = spawn("gnome-keyring-daemon", ["--replace", "--foreground", "--unlock", "--components=secrets"], {
    env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  daemon.stdin.end("test-password");
  return daemon;
}

describe("certified PDF", () => {
  let driver;
  let keyring;
  const pdf = join(work, "Contract.pdf");
  const copy = join(work, "Contract-certified.pdf");
  const dialogText = () => driver.execute("const d = document.querySelector('.certify-dialog'); return d && d.textContent;");
  const fieldId = (label) =>
    driver.execute("const l = [...document.querySelectorAll('.certify-dialog label')].find((e) => e.textContent === arguments[0]); return l && l.htmlFor;", [label]);
  // `unsaved`: the tab has unsaved changes, and File ▸ Save is enabled too.
  const openCertify = async (unsaved = false) => {
    // File ▸ Save as Other (the fifth enabled item, or sixth), then its
    // third enabled entry (after Reduced Size PDF… and Save to Stowbox…).
    const downs = Array(unsaved ? 6 : 5).fill("Down");
    assert.equal(x("key", TITLE, "F10", "Right", ...downs, "Right", "Down", "Down"), "");
    await new Promise((r) => setTimeout(r, 400));
    screenshotScreen("certify-menu.png");
    assert.equal(x("key", TITLE, "Return"), "");
    return waitFor("the Certified PDF dialog", dialogText, { timeoutMs: 90000 });
  };

  before(async () => {
    keyring = startKeyring();
    await new Promise((r) => setTimeout(r, 1000));
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    doc.addPage([612, 792]).drawText("Agreement", { x: 72, y: 700, size: 28, font });
    doc.addPage([612, 792]).drawText("Signatures", { x: 72, y: 700, size: 28, font });
    writeFileSync(pdf, await doc.save());
    driver = await startShell(binary, env);
    const run = await launchAgain(binary, [pdf], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the pages", async () => (await driver.execute("return document.querySelectorAll('.viewer .page').length;")) === 2);
    await new Promise((r) => setTimeout(r, 600));
  });

  after(async () => {
    if (driver) await driver.close();
    if (keyring) keyring.kill();
    rmSync(picks, { recursive: true, force: true });
  });

  // Short paths, typed into the system's Open dialog.
  const picks = `/tmp/qvsig${process.pid}`;
  const KEYSYMS = { "/": "slash", ".": "period", "-": "minus" };
  const answerOpen = (path) => {
    assert.equal(x("wait", "Open"), "");
    assert.equal(x("key", "Open", ...[...path].map((c) => KEYSYMS[c] ?? c), "Return"), "");
    assert.equal(x("gone", "Open"), "");
  };
  const openTab = async (path, name) => {
    const run = await launchAgain(binary, [path], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor(`the ${name} tab`, async () => (await driver.execute("const t = window.__qvController.activeTab(); return t && t.name;")) === name);
    await new Promise((r) => setTimeout(r, 800));
  };

  // Signs from the open dialog as proposed, beside the document: the copy,
  // and what pdfsig says of it, its signature valid.
  const certifyInDialog = async (name) => {
    await driver.click(".certify-dialog .btn-primary");
    assert.equal(x("wait", "Save"), "");
    assert.equal(x("key", "Save", "Return"), "");
    const copy = join(work, `${name}-certified.pdf`);
    await waitFor("the certified copy", () => existsSync(copy));
    await waitFor("the toast", () => driver.execute(`return document.body.textContent.includes('Saved ${name}-certified.pdf as a certified copy.');`));
    const sig = spawnSync("pdfsig", [copy], { encoding: "utf8" });
    assert.match(sig.stdout, /Signature Validation: Signature is Valid\./, sig.stdout + sig.stderr);
    return { copy, sig };
  };

  it("certifies a copy from the menu that pdfsig validates, and shows the signer after reopening", async () => {
    const text = await openCertify();
    assert.match(text, /Quorvane PDF Editor \(this Mac\) — self-signed, valid to \d{4}-\d{2}-\d{2}/);
    assert.equal(await driver.execute("return document.querySelector('.certify-dialog input[id=\"' + arguments[0] + '\"]').value;", [await fieldId("Name")]), "Quorvane PDF Editor (this Mac)");
    await driver.type(`.certify-dialog input[id="${await fieldId("Reason")}"]`, "Approved");
    await driver.click(`.certify-dialog input[id="${await fieldId("Show the signature on the page")}"]`);
    await waitFor("the placement list", async () => !!(await fieldId("Placement")));
    writeFileSync(join(outDir, "certify-dialog.png"), await driver.screenshot());
    await driver.click(".certify-dialog .btn-primary");

    // The save dialog proposes Contract-certified.pdf beside the document.
    await new Promise((r) => setTimeout(r, 1500));
    screenshotScreen("certify-save-dialog.png");
    assert.equal(x("key", "Save", "Return"), "");
    await waitFor("the certified copy", () => existsSync(copy));
    await waitFor("the toast", () => driver.execute("return document.body.textContent.includes('Saved Contract-certified.pdf as a certified copy.');"));
    const sig = spawnSync("pdfsig", [copy], { encoding: "utf8" });
    assert.equal(sig.status, 0, sig.stderr);
    assert.match(sig.stdout, /Signer Certificate Common Name: Quorvane PDF Editor \(this Mac\)/);
    assert.match(sig.stdout, /Signature Validation: Signature is Valid\./);
    assert.match(sig.stdout, /Total document signed/);
    writeFileSync(join(outDir, "certify-pdfsig.txt"), sig.stdout);

    const reopen = await launchAgain(binary, [copy], env);
    assert.equal(reopen.code, 0, reopen.stderr);
    await waitFor("the certified tab", async () => (await driver.execute("const t = window.__qvController.activeTab(); return t && t.name;")) === "Contract-certified");
    await new Promise((r) => setTimeout(r, 800));
    const again = await openCertify();
    assert.match(again, /Signing as/);
    assert.match(again, /Quorvane PDF Editor \(this Mac\) — self-signed/);
    writeFileSync(join(outDir, "certify-reopened.png"), await driver.screenshot());
    assert.equal(x("key", TITLE, "Escape"), "");
    await waitFor("the dialog closed", async () => (await dialogText()) === null);
  });

  it("sets the certified copy's title as an update after its signed bytes, which keeps the signature valid", async () => {
    // The certified copy is the active tab, as the test before left it.
    const signed = readFileSync(copy);
    const inDialog = (script) => driver.execute(`const d = document.querySelector('.properties-dialog'); return d ? (${script}) : null;`);
    assert.equal(x("key", TITLE, "Control_L+d"), "");
    await waitFor("the properties", async () => (await inDialog("!!d.querySelector('#properties-title')")) === true);
    const input = await driver.find("#properties-title");
    await driver.request("POST", driver.s(`/element/${input}/clear`), {});
    await driver.type("#properties-title", "Signed contract");
    await driver.click(".properties-dialog .export-dialog-actions .btn-primary");
    const dirty = () => driver.execute("return window.__qvController.activeTab().dirty;");
    await waitFor("the title set", dirty);
    assert.equal(x("key", TITLE, "Escape"), "");
    await waitFor("the properties closed", async () => (await inDialog("true")) === null);
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    await waitFor("the save", async () => !(await dirty()));
    const saved = readFileSync(copy);
    assert.ok(saved.subarray(0, signed.length).equals(signed), "the signed bytes stay as they were");
    const sig = spawnSync("pdfsig", [copy], { encoding: "utf8" });
    assert.match(sig.stdout, /Signature Validation: Signature is Valid\./);
    assert.match(spawnSync("pdfinfo", [copy], { encoding: "utf8" }).stdout, /Title:\s+Signed contract\n/);
  });

  it("asks before a save of the edited certified copy breaks its signature, and writes nothing without a yes", async () => {
    const signed = readFileSync(copy);
    const rotated = await driver.executeAsync(`const done = arguments[0]; const c = window.__qvController;
      c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]).then(() => done(true), (e) => done(String(e)));`);
    assert.equal(rotated, true);
    const dirty = () => driver.execute("return window.__qvController.activeTab().dirty;");
    await waitFor("the dirty tab", dirty);
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    // Continue, the first button, has the focus: Escape declines.
    assert.equal(x("answer", "Signed Document", "Escape"), "");
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(readFileSync(copy).equals(signed), "nothing is written without a yes");
    assert.equal(await dirty(), true);
    assert.match(spawnSync("pdfsig", [copy], { encoding: "utf8" }).stdout, /Signature Validation: Signature is Valid\./);
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    assert.equal(x("answer", "Signed Document", "Return"), "");
    await waitFor("the save", async () => !(await dirty()));
    const saved = await PDFDocument.load(readFileSync(copy));
    assert.equal(saved.getPage(0).getRotation().angle, 90);
  });

  it("certifies a file whose cross-reference table needed repair", async () => {
    // A line after the header moves every object: readers repair the table.
    const good = readFileSync(pdf);
    const eol = good.indexOf(10) + 1;
    const repaired = join(work, "Repaired.pdf");
    writeFileSync(repaired, Buffer.concat([good.subarray(0, eol), Buffer.from("% shifted by a comment\n"), good.subarray(eol)]));
    assert.notEqual(spawnSync("qpdf", ["--check", repaired], { encoding: "utf8" }).status, 0, "qpdf repairs it");
    await openTab(repaired, "Repaired");
    await openCertify();
    const { copy, sig } = await certifyInDialog("Repaired");
    const check = spawnSync("qpdf", ["--check", copy], { encoding: "utf8" });
    assert.equal(check.status, 0, check.stdout + check.stderr);
  });

  // The repaired file's certified copy (no changes allowed): page thumbnails
  // change it as its certification does not allow, so they ask first, then
  // go in as an update after its signed bytes; protection rewrites it, so the
  // save asks first.
  it("asks before page thumbnails change a certified copy, adds them after its signed bytes, and asks before protection breaks it", async () => {
    const copy = join(work, "Repaired-certified.pdf");
    await openTab(copy, "Repaired-certified");
    const signed = readFileSync(copy);
    const dirty = () => driver.execute("return window.__qvController.activeTab().dirty;");
    const embed = () =>
      driver.execute(`window.__qvThumbs = null;
        window.__qvDocumentArea.commands.embedOrRemoveThumbnails(window.__qvController.activeDocId(), false).then((r) => (window.__qvThumbs = String(r)));
        return null;`);
    const embedded = () => driver.execute("return window.__qvThumbs;");
    await embed();
    // Yes, the first button, has the focus: Escape declines.
    assert.equal(x("answer", "Certified Document", "Escape"), "");
    assert.equal(await waitFor("the declined thumbnails", embedded), "false");
    assert.equal(await dirty(), false);
    await embed();
    assert.equal(x("answer", "Certified Document", "Return"), "");
    assert.equal(await waitFor("the thumbnails", embedded), "true");
    await waitFor("the toast", () => driver.execute("return document.body.textContent.includes('Embedded thumbnails for 2 pages.');"));
    await waitFor("the dirty tab", dirty);
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    await waitFor("the save", async () => !(await dirty()));
    const withThumbs = readFileSync(copy);
    assert.ok(withThumbs.length > signed.length && withThumbs.subarray(0, signed.length).equals(signed), "an update after the signed bytes");
    assert.match(spawnSync("pdfsig", [copy], { encoding: "utf8" }).stdout, /Signature Validation: Signature is Valid\./);
    assert.equal(spawnSync("qpdf", ["--check", copy], { encoding: "utf8" }).status, 0);
    assert.match(spawnSync("mutool", ["show", copy, "Root/Pages/Kids/1"], { encoding: "utf8" }).stdout, /\/Thumb \d+ 0 R/);

    // File ▸ Protect Using Password…, the eighth enabled item of a clean document.
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"), "");
    const protect = () => driver.execute("const d = document.querySelector('[role=dialog]'); return d && d.textContent;");
    await waitFor("the protect dialog", async () => /Protect Using Password/.test((await protect()) ?? ""));
    const idOf = (label) => driver.execute("const l = [...document.querySelectorAll('[role=dialog] label')].find((e) => e.textContent === arguments[0]); return l.htmlFor;", [label]);
    await driver.type(`[role=dialog] input[id="${await idOf("Document Open Password")}"]`, "Tr1cky!pass");
    await driver.type(`[role=dialog] input[id="${await idOf("Confirm Document Open Password")}"]`, "Tr1cky!pass");
    await driver.click("[role=dialog] .btn-primary");
    await waitFor("the pending protection", dirty);
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    assert.equal(x("answer", "Signed Document", "Escape"), "");
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(readFileSync(copy).equals(withThumbs), "nothing is written without a yes");
    assert.match(spawnSync("pdfsig", [copy], { encoding: "utf8" }).stdout, /Signature Validation: Signature is Valid\./);
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    assert.equal(x("answer", "Signed Document", "Return"), "");
    await waitFor("the save", async () => !(await dirty()));
    assert.equal(spawnSync("qpdf", ["--requires-password", copy]).status, 0, "protected once the user agreed");
    await openTab(pdf, "Contract");
  });

  it("refuses an EC digital ID when it is imported, saying why", async () => {
    mkdirSync(picks, { recursive: true });
    const key = join(picks, "ec.key");
    const crt = join(picks, "ec.crt");
    const id = join(picks, "ec.p12");
    const req = spawnSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", crt, "-days", "3", "-subj", "/CN=Elliptic Ed"], { encoding: "utf8" });
    assert.equal(req.status, 0, req.stderr);
    const p12 = spawnSync("openssl", ["pkcs12", "-export", "-inkey", key, "-in", crt, "-out", id, "-passout", "pass:pw"], { encoding: "utf8" });
    assert.equal(p12.status, 0, p12.stderr);

    const text = await openCertify();
    assert.match(text, /Quorvane PDF Editor \(this Mac\) — self-signed/);
    await driver.executeAsync(`const done = arguments[0];
      [...document.querySelectorAll('.certify-dialog button')].find((b) => b.textContent === 'Choose .p12…').click(); done();`);
    answerOpen(id);
    await waitFor("the password prompt", () => driver.execute("return document.body.textContent.includes('Enter the password for \"ec.p12\".');"));
    await driver.type("[role=dialog] input[type=password]", "pw\uE007");
    const error = await waitFor("the identity error", () =>
      driver.execute("const a = document.querySelector('.certify-dialog [role=alert]'); return a && a.textContent;"),
    );
    assert.equal(error, "This digital ID has a key of type EC; only digital IDs with an RSA key can sign here.");
    writeFileSync(join(outDir, "certify-ec-refused.png"), await driver.screenshot());
    // The program's own identity stays the one to sign with.
    assert.match(await dialogText(), /Quorvane PDF Editor \(this Mac\) — self-signed/);
    assert.equal(x("key", TITLE, "Escape"), "");
    await waitFor("the dialog closed", async () => (await dialogText()) === null);
  });

  // A value typed into a LibreOffice form and not applied yet is in the
  // certified copy.
  it("certifies a form with the value still being typed in it", async () => {
    const form = join(work, "Consent.pdf");
    makeLibreOfficeForm(form, "Consent", '<p>Name <input type="text" name="Name"></p>', { work, env });
    await openTab(form, "Consent");
    await driver.execute("window.__qvController.openToolsPanel();");
    await waitFor("the Tools panel", () => driver.execute("return !!document.querySelector('.tools-panel');"));
    await driver.execute("document.querySelector('.format-panel button[aria-label=\"Back to all tools\"]')?.click(); [...document.querySelectorAll('.tools-panel .tool-row')].find((e) => e.textContent === 'Fill & Sign').click();");
    const input = '.form-field-input[aria-label="Name"]';
    await waitFor("the Name input", () => driver.execute(`return !!document.querySelector('${input}');`));
    await driver.pointerClick(input);
    assert.equal(x("key", TITLE, ...chords("Ann Example")), "");
    await waitFor("the typed name", () => driver.execute(`return document.querySelector('${input}').value === 'Ann Example';`));
    await waitFor("counted as unsaved", () => driver.execute("return window.__qvController.activeTab()?.dirty === true;"));
    await openCertify(true);
    const { copy, sig } = await certifyInDialog("Consent");
    assert.equal(formValues(copy).Name, "u:Ann Example");
    assert.match(sig.stdout, /Total document signed/);
  });
});
