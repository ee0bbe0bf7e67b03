// End to end: password flows of the real program. A protected file asks for
// its password in the page; an owner-only file keeps its restrictions after
// an edit and a save; File ▸ Protect Using Password… protects a plain file
// at its next save. The protected files are made with qpdf, Ghostscript and
// LibreOffice.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { attachmentEncryptedPdf } from "./support/attached.mjs";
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

// A command run in the background: its exit status and standard error.
function converting(command, args, options) {
  return new Promise((resolvePromise) => {
    const child = spawn(command, args, { ...options, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    child.on("error", (e) => resolvePromise({ status: null, stderr: String(e) }));
    child.on("close", (status, signal) => resolvePromise({ status, stderr: signal ? `${stderr}killed by ${signal}` : stderr }));
  });
}

// qpdf's report without the lines that change with every write.
function restrictions(path) {
  const r = qpdf("--show-encryption", path);
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split("\n").filter((l) => /: (allowed|not allowed)$|^R = |^P = |^User password = $/.test(l.trim()));
}

// qpdf's P and permission lines, read with the open password.
function permissionLines(path, password) {
  const r = qpdf(`--password=${password}`, "--show-encryption", path);
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split("\n").filter((l) => /: (allowed|not allowed)$|^P = /.test(l.trim()));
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

  // Opens a file (typing its open password when it has one), rotates a page
  // and saves it, keeping it protected. The file is handed to the running
  // program by a second launch and saved with Ctrl+S; with `direct` it is
  // opened and saved through the controller's own open and save (the table
  // of files, which checks what the save writes, not how it was asked for).
  const openEditSave = async (path, name, password, { direct = false } = {}) => {
    const mtime = statSync(path).mtimeMs;
    if (direct) {
      await driver.execute("window.__qvController.onOpenPath(arguments[0], null); return null;", [path]);
    } else {
      const run = await launchAgain(binary, [path], env);
      assert.equal(run.code, 0, run.stderr);
    }
    if (password) {
      await waitFor("the password prompt", async () => /is password protected/.test((await dialogText()) ?? ""));
      await driver.type("[role=dialog] input[type=password]", password + "\uE007");
    }
    await waitFor(`the ${name} tab`, async () => (await activeTab())?.name === name);
    const rotated = await driver.executeAsync(`const done = arguments[0]; const c = window.__qvController;
      c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]).then(() => done(true), (e) => done(String(e)));`);
    assert.equal(rotated, true);
    await waitFor("the dirty tab", async () => (await activeTab())?.dirty);
    if (direct) {
      await driver.execute("window.__qvController.saveActiveTab(); return null;");
    } else {
      await new Promise((r) => setTimeout(r, 800));
      assert.equal(x("key", TITLE, "Control_L+s"), "");
    }
    if (password) {
      // Keep Protected, the first button, has the focus.
      assert.equal(x("answer", "Password Protection", "Return"), "");
      await waitFor("the re-entry prompt", async () => /Re-enter the password/.test((await dialogText()) ?? ""));
      await driver.type("[role=dialog] input[type=password]", password + "\uE007");
    }
    return mtime;
  };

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
    const mtime = await openEditSave(locked, "Locked", "");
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

  it("saves a file whose encryption guards only its attachment like any other, keeping the attachment as stored", async () => {
    const guarded = join(work, "Guarded.pdf");
    writeFileSync(guarded, attachmentEncryptedPdf("att", "attached text"));
    const raw = () => qpdf("--password=att", "--show-object=6", "--raw-stream-data", guarded).stdout;
    const stored = raw();
    const mtime = await openEditSave(guarded, "Guarded", "");
    await waitFor("the save", async () => statSync(guarded).mtimeMs !== mtime && !(await activeTab()).dirty);
    assert.equal(await dialogText(), null, "nothing is asked");
    await shot("attachments-guarded-saved.png");
    const check = qpdf("--password=att", "--check", guarded);
    assert.equal(check.status, 0, check.stdout + check.stderr);
    assert.doesNotMatch(check.stdout + check.stderr, /WARNING/);
    assert.match(check.stdout, /file encryption method: RC4/);
    assert.match(qpdf("--password=att", "--list-attachments", guarded).stdout, /a\.txt -> 6,0/);
    assert.equal(raw(), stored, "the attachment keeps its stored bytes");
    const info = spawnSync("pdfinfo", ["-upw", "att", "-f", "1", "-l", "1", guarded], { encoding: "utf8" });
    assert.match(info.stdout, /Page\s+1 rot:\s+90/);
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

  it("keeps every restriction of files other programs protected, with each method, through an edit and a save", async () => {
    const plain = join(work, "plain-kept.pdf");
    await makePlainPdf(plain, 2);
    const weak = (password, out, options) => qpdf("--allow-weak-crypto", "--encrypt", password, "the-owner", ...options, "--", plain, out);
    // [name, qpdf options, revision written again without an open password]
    const methods = [
      ["Rc4", ["128", "--use-aes=n"], 3],
      ["Aes128", ["128", "--use-aes=y"], 4],
      ["Aes256", ["256"], 6],
    ];
    // [P, qpdf options, the method of its file without an open password].
    // qpdf clears accessibility only for RC4-128, so with AES nothing allowed
    // is -3392; mutool's AES files below have -3904. The back end's tests
    // have every method without an open password.
    const table = [
      [-4, [], "Aes256"],
      [-1028, ["--assemble=n"], "Rc4"],
      [-2076, ["--print=low", "--modify=annotate", "--extract=n"], "Aes128"],
      [-2112, ["--print=none", "--modify=form", "--extract=n"], "Aes256"],
      [-44, ["--modify=form"], "Rc4"],
      [-3904, ["--print=none", "--modify=none", "--extract=n", "--accessibility=n"], "Rc4"],
      [-3392, ["--print=none", "--modify=none", "--extract=n"], "Aes128"],
    ];
    // [name, open password, maker, P of the file, P written again, R written
    // again]. With its open password a file is kept protected (AES-256);
    // without one it is written again with its own method, and at P = -4
    // (nothing restricted) unprotected.
    const files = [];
    for (const [method, options, revision] of methods) {
      const nothingAllowed = method === "Rc4" ? -3904 : -3392;
      for (const [p, restrict, ownerOnly] of table) {
        if ((p === -3904 || p === -3392) && p !== nothingAllowed) continue;
        for (const password of ["open-pw", ""]) {
          if (!password && method !== ownerOnly) continue;
          const make = (out) => weak(password, out, [...options, ...restrict]);
          files.push([`${method}${-p}${password ? "Open" : "Owner"}`, password, make, p, p, password ? 6 : revision]);
        }
      }
    }
    // Ghostscript's RC4-128, and a 40-bit file, whose P reads as the later
    // revisions' P of the same restrictions.
    files.push(["Ghostscript", "", (out) => spawnSync("gs", ["-q", "-sDEVICE=pdfwrite", "-o", out, "-sOwnerPassword=o", "-dPermissions=-3904", "-dEncryptionR=3", "-dKeyLength=128", plain], { encoding: "utf8" }), -3904, -3904, 3]);
    files.push(["FortyBit", "open-pw", (out) => weak("open-pw", out, ["40", "--modify=n"]), -12, -1036, 6]);
    // Nothing allowed, accessibility included, with AES: made by mutool.
    const mutool = (method, password) => (out) => spawnSync("mutool", ["clean", "-E", method, "-O", "the-owner", "-U", password, "-P", "-3904", plain, out], { encoding: "utf8" });
    files.push(["MutoolAes128Owner", "", mutool("aes-128", ""), -3904, -3904, 4]);
    files.push(["MutoolAes256Open", "open-pw", mutool("aes-256", "open-pw"), -3904, -3904, 6]);
    // An office suite's RC4-128 files: with an open password and every change
    // but assembly, and owner-only with assembly and low-resolution printing
    // alone. The suite is slow to start, so both are converted at once (each
    // with a profile of its own) while the files above go through the save.
    const office = (name, options) => {
      const source = join(work, `${name}.txt`);
      writeFileSync(source, "A memo from the office suite.\n");
      const typed = Object.entries(options).map(([k, v]) => [k, { type: typeof v === "boolean" ? "boolean" : typeof v === "number" ? "long" : "string", value: String(v) }]);
      const filter = `pdf:writer_pdf_Export:${JSON.stringify(Object.fromEntries(typed))}`;
      const profile = `-env:UserInstallation=file://${join(work, `soffice-${name}`)}`;
      const converted = converting("soffice", [profile, "--headless", "--convert-to", filter, "--outdir", work, source], { env, timeout: 180000 });
      return () => converted;
    };
    const restricted = { EncryptFile: true, RestrictPermissions: true, PermissionPassword: "perm-pw" };
    files.push(["OfficeOpen", "open-pw", office("OfficeOpen", { ...restricted, DocumentOpenPassword: "open-pw", Printing: 2, Changes: 4, EnableCopyingOfContent: true }), -1028, -1028, 6]);
    files.push(["OfficeOwner", "", office("OfficeOwner", { ...restricted, Printing: 1, Changes: 1, EnableCopyingOfContent: false, EnableTextAccessForAccessibilityTools: false }), -2876, -2876, 3]);
    const restrictionLines = (lines) => lines.filter((l) => !l.startsWith("P = "));
    for (const [name, password, make, p, written, revision] of files) {
      const path = join(work, `${name}.pdf`);
      const made = await make(path);
      assert.equal(made.status, 0, made.stderr);
      const before = permissionLines(path, password);
      assert.ok(before.includes(`P = ${p}`), `${name}: ${before.join("\n")}`);
      const mtime = await openEditSave(path, name, password, { direct: true });
      await waitFor(`the save of ${name}`, async () => statSync(path).mtimeMs !== mtime && !(await activeTab()).dirty);
      const out = join(work, `${name}-clear.pdf`);
      if (!password && p === -4) {
        assert.equal(qpdf("--is-encrypted", path).status, 2, `${name}: protection that protects nothing is dropped`);
      } else {
        const after = permissionLines(path, password);
        assert.ok(after.includes(`P = ${written}`), `${name}: ${after.join("\n")}`);
        assert.deepEqual(restrictionLines(after), restrictionLines(before), name);
        assert.match(qpdf(`--password=${password}`, "--show-encryption", path).stdout, new RegExp(`^R = ${revision}$`, "m"), name);
      }
      assert.equal(qpdf(`--password=${password}`, "--decrypt", path, out).status, 0, name);
      assert.equal((await PDFDocument.load(readFileSync(out))).getPage(0).getRotation().angle, 90, name);
      await driver.executeAsync("const done = arguments[0]; const c = window.__qvController; c.closeTab(c.activeDocId()).then(() => done(true), (e) => done(String(e)));");
    }
  });

  it("Enable Commenting & Measuring widens only what it names", async () => {
    const plain = join(work, "plain-rights.pdf");
    await makePlainPdf(plain, 1);
    const path = join(work, "Rights.pdf");
    const made = qpdf("--encrypt", "", "o", "128", "--use-aes=y", "--print=low", "--modify=annotate", "--extract=n", "--", plain, path);
    assert.equal(made.status, 0, made.stderr);
    const run = await launchAgain(binary, [path], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the Rights tab", async () => (await activeTab())?.name === "Rights");
    await new Promise((r) => setTimeout(r, 800));
    // File ▸ Save as Other ▸ Reader Extended PDF ▸ Enable Commenting & Measuring…
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Right", "Down", "Down", "Down", "Right"), "");
    await new Promise((r) => setTimeout(r, 400));
    screenshotScreen("protect-reader-rights-menu.png");
    assert.equal(x("key", TITLE, "Return"), "");
    await waitFor("the confirmation", async () => /Enable Commenting & Measuring/.test((await dialogText()) ?? ""));
    await driver.executeAsync(`const done = arguments[0];
      [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Continue').click(); done();`);
    await waitFor("the pending notice", () => driver.execute("return document.body.textContent.includes('Reader permissions will be applied when you save.');"));
    await new Promise((r) => setTimeout(r, 800));
    const mtime = statSync(path).mtimeMs;
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    await waitFor("the save", async () => statSync(path).mtimeMs !== mtime && !(await activeTab()).dirty);
    const after = permissionLines(path, "");
    // Printing and copying widened; assembly, which the file allowed, stays allowed.
    assert.ok(after.includes("P = -12"), after.join("\n"));
    assert.ok(after.some((l) => /modify document assembly: allowed/.test(l)), after.join("\n"));
    assert.ok(after.some((l) => /print high resolution: allowed/.test(l)), after.join("\n"));
    assert.ok(after.some((l) => /modify other: not allowed/.test(l)), after.join("\n"));
  });

  it("opens a file whose owner password is empty without asking, and asks before a save drops its open password", async () => {
    const plain = join(work, "plain-empty-owner.pdf");
    await makePlainPdf(plain, 1);
    const open = join(work, "EmptyOwner.pdf");
    const made = spawnSync("mutool", ["clean", "-E", "aes-256", "-U", "usr", "-O", "", plain, open], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    assert.equal(spawnSync("pdfinfo", [open]).status, 0, "poppler opens it without a password");
    await driver.execute("window.__qvController.onOpenPath(arguments[0], null); return null;", [open]);
    await waitFor("the EmptyOwner tab", async () => (await activeTab())?.name === "EmptyOwner");
    assert.equal(await dialogText(), null, "no password prompt");
    const rotated = await driver.executeAsync(`const done = arguments[0]; const c = window.__qvController;
      c.pipeline.applyOrganizeOps(c.activeDocId(), [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]).then(() => done(true), (e) => done(String(e)));`);
    assert.equal(rotated, true);
    await driver.execute("window.__qvController.saveActiveTab(); return null;");
    // Keep Protected, the first button, has the focus.
    assert.equal(x("answer", "Password Protection", "Return"), "");
    await waitFor("the re-entry prompt", async () => /Re-enter the password/.test((await dialogText()) ?? ""));
    await driver.type("[role=dialog] input[type=password]", "fresh-pass\uE007");
    await waitFor("the save", async () => !(await activeTab()).dirty);
    assert.equal(qpdf("--requires-password", open).status, 0, "a password is needed");
    const check = qpdf("--password=fresh-pass", "--check", open);
    assert.equal(check.status, 0, check.stdout + check.stderr);
  });

  it("opens the Protect dialog on a file's restrictions, so that one change changes only its own bits", async () => {
    const plain = join(work, "plain-one-change.pdf");
    await makePlainPdf(plain, 1);
    const open = join(work, "OneChange.pdf");
    // RC4-128, P -1028: printing and copying allowed, assembly not.
    assert.equal(qpdf("--allow-weak-crypto", "--encrypt", "", "the-owner", "128", "--use-aes=n", "--assemble=n", "--", plain, open).status, 0);
    assert.ok(restrictions(open).includes("P = -1028"), restrictions(open).join("\n"));
    const run = await launchAgain(binary, [open], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the tab", async () => (await activeTab())?.name === "OneChange");
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"), "");
    const dialog = await waitFor("the protect dialog", async () => /Protect Using Password/.test((await dialogText()) ?? "") && dialogText());
    assert.match(dialog, /This document is already password protected\. Applying new settings replaces its current protection\./);
    const idOf = (label) => driver.execute("const l = [...document.querySelectorAll('[role=dialog] label')].find((e) => e.textContent === arguments[0]); return l.htmlFor;", [label]);
    const value = async (label) => driver.execute("const e = document.getElementById(arguments[0]); return e.type === 'checkbox' ? e.checked : e.value;", [await idOf(label)]);
    assert.equal(await value("Require a password to open the document"), false);
    assert.equal(await value("Restrict editing and printing"), true);
    assert.equal(await value("Printing"), "high_resolution");
    assert.equal(await value("Encryption"), "rc4_128");
    await driver.executeAsync(`const done = arguments[1]; const s = document.getElementById(arguments[0]);
      const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set; set.call(s, 'low_resolution');
      s.dispatchEvent(new Event('change', { bubbles: true })); done();`, [await idOf("Printing")]);
    await driver.type(`[role=dialog] input[id="${await idOf("Permissions Password")}"]`, "new-owner");
    await driver.type(`[role=dialog] input[id="${await idOf("Confirm Permissions Password")}"]`, "new-owner");
    await waitFor("a valid form", async () => !(await driver.execute("return [...document.querySelectorAll('[role=dialog] .btn-primary')].find((b) => b.textContent === 'Apply Protection').disabled;")));
    await shot("protect-dialog-one-change.png");
    await driver.click("[role=dialog] .btn-primary");
    await waitFor("the pending protection", async () => (await activeTab())?.encryption === "set");
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(x("key", TITLE, "Control_L+s"), "");
    await waitFor("the save", async () => !(await activeTab()).dirty);
    // Only full-quality printing (0x800) is gone.
    const lines = restrictions(open);
    assert.ok(lines.includes(`P = ${-1028 & ~0x800}`), lines.join("\n"));
    assert.ok(lines.includes("R = 3"), lines.join("\n"));
  });

  it("checks the Protect dialog's passwords with the back end, and says why a save could not protect", async () => {
    const open = join(work, "Cyrillic.pdf");
    await makePlainPdf(open, 1);
    const run = await launchAgain(binary, [open], env);
    assert.equal(run.code, 0, run.stderr);
    await waitFor("the tab", async () => (await activeTab())?.name === "Cyrillic");
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(x("key", TITLE, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"), "");
    await waitFor("the protect dialog", async () => /Protect Using Password/.test((await dialogText()) ?? ""));
    const idOf = (label) => driver.execute("const l = [...document.querySelectorAll('[role=dialog] label')].find((e) => e.textContent === arguments[0]); return l.htmlFor;", [label]);
    const alert = () => driver.execute("const a = document.querySelector('[role=dialog] [role=alert]'); return a && a.textContent;");
    const applyDisabled = () => driver.execute("return [...document.querySelectorAll('[role=dialog] .btn-primary')].find((b) => b.textContent === 'Apply Protection').disabled;");
    const method = await idOf("Encryption");
    await driver.executeAsync(`const done = arguments[1]; const s = document.getElementById(arguments[0]);
      const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set; set.call(s, 'rc4_128');
      s.dispatchEvent(new Event('change', { bubbles: true })); done();`, [method]);
    await driver.type(`[role=dialog] input[id="${await idOf("Document Open Password")}"]`, "пароль");
    await driver.type(`[role=dialog] input[id="${await idOf("Confirm Document Open Password")}"]`, "пароль");
    const refused = await waitFor("the back end's reason", async () => ((await alert()) ?? "").includes("PDFDocEncoding") && (await alert()));
    assert.equal(refused, "The open password has characters outside PDFDocEncoding, which RC4-128 cannot store; choose AES-256 for such a password.");
    assert.equal(await applyDisabled(), true);
    await shot("protect-dialog-refused.png");
    await driver.executeAsync(`const done = arguments[1]; const s = document.getElementById(arguments[0]);
      const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set; set.call(s, 'aes256');
      s.dispatchEvent(new Event('change', { bubbles: true })); done();`, [method]);
    await waitFor("AES-256 accepts it", async () => !(await applyDisabled()) && !(await alert()));
    assert.equal(x("key", TITLE, "Escape"), "");

    // A file whose open password AES-256 cannot set again (qpdf does not
    // prepare it): the save fails and says why, and the file is kept.
    const plain = join(work, "plain-ideo.pdf");
    await makePlainPdf(plain, 1);
    const ideo = join(work, "Ideo.pdf");
    assert.equal(qpdf("--encrypt", "⿰pw", "o", "256", "--", plain, ideo).status, 0);
    const original = readFileSync(ideo);
    await openEditSave(ideo, "Ideo", "⿰pw");
    const banner = await waitFor("the save error", () =>
      driver.execute("return [...document.querySelectorAll('.toast-error, [role=alert]')].map((e) => e.textContent).find((t) => t.includes('protect')) || null;"),
    );
    assert.match(banner, /Couldn't protect this PDF, so it wasn't saved: the open password has characters that SASLprep does not allow in a password\. Choose Protect Using Password… to set another password\./);
    await shot("protect-save-refused.png");
    assert.ok(readFileSync(ideo).equals(original), "the file is kept");
    assert.equal((await activeTab()).dirty, true);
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
