// End to end: what creation keeps of a document. PDF from File… of one
// tagged LibreOffice PDF opens that PDF byte for byte; the Combine dialog
// joins two of them into one tagged PDF with the first file's title and
// language; a signed file is combined only after the system's question,
// into a file that claims no signature; a file the page library refuses is
// combined from the pages the viewer shows; an RTF of LibreOffice's keeps
// the pictures and the text frame it anchors to paragraphs. Read back with
// pdfinfo, pdfsig, pdfimages and qpdf. Run by scripts/e2e.sh (inside dbus-run-session and xvfb-run).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { startShell, testSetup, waitFor, xkeysRunner } from "./webdriver.mjs";
import { creationDriver, makePdf, textOf } from "./support/creating.mjs";
import { startKeyring } from "./support/keyring.mjs";
import { soffice } from "./support/office.mjs";

const { binary, env } = testSetup("combine-identity-");
const TITLE = "Quorvane PDF Editor";
const QUESTION = "Signatures Will Not Be Kept";
const x = xkeysRunner(env);
const testdata = join(dirname(import.meta.dirname), "src/document/testdata");

const run = (tool, args) => {
  try {
    return execFileSync(tool, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    return `${e.stdout ?? ""}${e.stderr ?? ""}`;
  }
};
const info = (path) => Object.fromEntries(run("pdfinfo", [path]).split("\n").map((l) => /^([^:]+):\s*(.*)$/.exec(l)).filter(Boolean).map((m) => [m[1], m[2]]));

describe("creation keeps the document's identity", () => {
  let driver;
  let c;
  let keyring;
  const dir = `/tmp/qvk${process.pid}`;
  const js = (script, args) => driver.execute(script, args);
  const tabs = () => c.tabs();
  const home = () => c.home();

  before(async () => {
    mkdirSync(dir, { recursive: true });
    copyFileSync(join(testdata, "tagged-report.pdf"), join(dir, "report.pdf"));
    copyFileSync(join(testdata, "tagged-bericht.pdf"), join(dir, "bericht.pdf"));
    await makePdf(join(dir, "plain.pdf"), "Plain", 1);
    // One page drawing "Shown anyway", then a stream that runs into the
    // cross-reference table without ending: the viewer reads past it, the
    // page library refuses the file.
    copyFileSync(join(testdata, "endless-stream.pdf"), join(dir, "endless.pdf"));
    // The signing identity is kept in a keyring of this test's own.
    keyring = startKeyring(env);
    await new Promise((r) => setTimeout(r, 1000));
    driver = await startShell(binary, env);
    c = creationDriver(driver, x);
  });

  after(async () => {
    if (driver) await driver.close();
    if (keyring) keyring.kill();
    rmSync(dir, { recursive: true, force: true });
  });

  // Runs the Combine dialog over `paths` (the first picked, the others added).
  async function openCombine(paths) {
    await home();
    await driver.click("#home-action-combine");
    c.answer("Open", paths[0]);
    await waitFor("the Combine dialog", () => js("return document.querySelectorAll('.combine-row').length === 1;"));
    for (const path of paths.slice(1)) await c.addToCombine(path);
  }

  it("opens one tagged PDF from File as it is", async () => {
    await home();
    const before = (await tabs()).length;
    assert.equal(x("key", TITLE, "Control_L+n"), "");
    c.answer("Open", `${dir}/report.pdf`);
    await waitFor("the new tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    const made = await c.newestTab();
    const out = `${dir}/from-file.pdf`;
    assert.equal(await c.writeTab(made.docId, out), true);
    assert.ok(readFileSync(out).equals(readFileSync(`${dir}/report.pdf`)), "the tab holds the file's own bytes");
    assert.deepEqual([info(out).Title, info(out).Tagged], ["Quarterly Report", "yes"]);
  });

  it("combines two tagged files into one tagged PDF with the first file's title and language", async () => {
    await openCombine([`${dir}/report.pdf`, `${dir}/bericht.pdf`]);
    const before = (await tabs()).length;
    await driver.click(".combine-run");
    await waitFor("the combined tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    const made = await c.newestTab();
    assert.equal(made.name, "Combined.pdf");
    const out = `${dir}/combined.pdf`;
    assert.equal(await c.writeTab(made.docId, out), true);
    const fields = info(out);
    assert.deepEqual([fields.Title, fields.Author, fields.Tagged, fields.Pages], ["Quarterly Report", "Ada Writer", "yes", "4"]);
    assert.match(run("qpdf", ["--show-object=trailer", out]), /\/Root/);
    const catalog = JSON.parse(run("qpdf", ["--json=2", "--json-key=qpdf", out])).qpdf[1];
    const root = catalog.trailer.value["/Root"];
    assert.equal(catalog[`obj:${root}`].value["/Lang"], "u:en-GB");
    // poppler reads both files' elements, and the text they mark, from one tree.
    const tree = run("pdfinfo", ["-struct-text", out]);
    for (const text of ["Report heading", "Report second page.", "Bericht heading", "Bericht second page."]) assert.ok(tree.includes(`"${text}"`), `${text} in\n${tree}`);
    assert.doesNotMatch(tree, /more than one children/);
  });

  it("asks before combining a signed file, and writes one that claims no signature", async () => {
    const signed = `${dir}/signed.pdf`;
    const made = await driver.executeAsync(
      `const [from, to, done] = arguments;
       window.__QVPDF__.invoke("read_document_bytes", { path: from, bookmark: null })
         .then((bytes) => window.__QVPDF__.invoke("certify_document", {
           bytes, outPath: to, bookmark: null,
           options: { mode: "sign", reason: null, location: null, contact: null, name: "", placement: "bottom_left", page: 0 } }))
         .then(() => done(true), (e) => done(String(e)));`,
      [`${dir}/plain.pdf`, signed],
    );
    assert.equal(made, true);
    assert.match(run("pdfsig", [signed]), /Signature Validation: Signature is Valid/);

    await openCombine([signed, `${dir}/plain.pdf`]);
    const before = (await tabs()).length;
    await driver.click(".combine-run");
    assert.equal(x("wait", QUESTION), "");
    assert.equal(x("key", QUESTION, "Escape"), "");
    assert.equal(x("gone", QUESTION), "");
    await waitFor("the dialog ready again", () => js("return document.querySelector('.combine-run')?.textContent === 'Combine';"));
    assert.equal((await tabs()).length, before);
    assert.equal(await js("return document.querySelector('.combine-dialog [role=alert]');"), null);

    await driver.click(".combine-run");
    assert.equal(x("wait", QUESTION), "");
    assert.equal(x("key", QUESTION, "Return"), "");
    await waitFor("the combined tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    const out = `${dir}/combined-signed.pdf`;
    assert.equal(await c.writeTab((await c.newestTab()).docId, out), true);
    const sig = run("pdfsig", [out]);
    assert.doesNotMatch(sig, /Signature Validation/);
    assert.match(sig, /The signature form field is not signed|does not contain any signatures/);
    assert.equal(info(out).Pages, "2");
  });

  it("makes a PDF of a LibreOffice RTF with every anchored picture and its text frame", async () => {
    const picture = (name, args) => {
      execFileSync("convert", [...args, `${dir}/${name}`]);
      return `<draw:image><office:binary-data>${readFileSync(`${dir}/${name}`).toString("base64")}</office:binary-data></draw:image>`;
    };
    const frame = (anchor, inner) => `<draw:frame text:anchor-type="${anchor}" svg:width="3cm" svg:height="1.5cm">${inner}</draw:frame>`;
    const odt = `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>
<text:p>${frame("paragraph", picture("red.png", ["-size", "120x60", "xc:rgb(200,30,30)"]))}A paragraph-anchored PNG.</text:p>
<text:p>${frame("char", picture("blue.jpg", ["-size", "80x40", "xc:rgb(30,30,200)"]))}A character-anchored JPEG.</text:p>
<text:p>${frame("paragraph", "<draw:text-box><text:p>Words in a text frame.</text:p></draw:text-box>")}A text frame.</text:p>
</office:text></office:body></office:document>`;
    writeFileSync(`${dir}/anchored.fodt`, odt);
    const converted = soffice(["--convert-to", "rtf", "--outdir", dir, `${dir}/anchored.fodt`], { work: dir, env });
    assert.equal(converted.status, 0, converted.stderr);

    await home();
    const before = (await tabs()).length;
    assert.equal(x("key", TITLE, "Control_L+n"), "");
    c.answer("Open", `${dir}/anchored.rtf`);
    await waitFor("the new tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    const out = `${dir}/anchored.pdf`;
    assert.equal(await c.writeTab((await c.newestTab()).docId, out), true);
    const sizes = run("pdfimages", ["-list", out]).split("\n").slice(2).filter(Boolean).map((l) => l.trim().split(/\s+/).slice(3, 5).join("x"));
    assert.deepEqual(sizes.sort(), ["120x60", "80x40"]);
    const text = textOf(out);
    for (const part of ["A paragraph-anchored PNG.", "A character-anchored JPEG.", "Words in a text frame.", "A text frame."]) assert.ok(text.includes(part), `${part} in\n${text}`);
  });

  it("combines a file the page library refuses from the pages the viewer shows", async () => {
    await openCombine([`${dir}/endless.pdf`, `${dir}/plain.pdf`]);
    const before = (await tabs()).length;
    await driver.click(".combine-run");
    await waitFor("the combined tab", async () => (await tabs()).length === before + 1, { timeoutMs: 90000 });
    const out = `${dir}/combined-endless.pdf`;
    assert.equal(await c.writeTab((await c.newestTab()).docId, out), true);
    assert.equal(info(out).Pages, "2");
    const pages = textOf(out).split("\f").map((p) => p.trim()).filter(Boolean);
    assert.deepEqual(pages, ["Shown anyway", "Plain page 1"]);
  });
});
