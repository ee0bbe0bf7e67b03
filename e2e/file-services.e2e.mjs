// End to end: the host file services over the real bridge, bytes as binary.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { lstatSync, readFileSync, readdirSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { hostname } from "node:os";
import { join } from "node:path";
import { Driver, invoke, testSetup, waitFor } from "./webdriver.mjs";

const { binary, work, env } = testSetup("run-");

const b64 = (bytes) => Buffer.from(bytes).toString("base64");

describe("host file services", () => {
  let driver;

  before(async () => {
    driver = await Driver.start({ env });
    await driver.newSession(binary);
    await driver.setTimeouts(60000);
    await waitFor("the front end", () => driver.execute("return !!window.__QVPDF__ && !!document.querySelector('#root *');"));
  });

  after(async () => {
    if (driver) await driver.close();
  });

  it("saves atomically, reads back and describes files", async () => {
    const target = join(work, "saved.pdf");
    const first = Buffer.from("%PDF-1.7\nfirst version\n");
    const second = Buffer.alloc(300 * 1024, 7);
    second.write("%PDF-1.7\n");

    for (const bytes of [first, second]) {
      const saved = await invoke(driver, "save_document", { path: target, bytes: b64(bytes), bookmark: null }, { bytesFromBase64: ["bytes"] });
      assert.deepEqual(saved, { ok: null, keys: null });
      assert.ok(readFileSync(target).equals(bytes));
    }
    // No temporary is left beside the target.
    assert.deepEqual(readdirSync(work).filter((n) => n.endsWith(".qvpdf.tmp")), []);

    const read = await invoke(driver, "read_document_bytes", { path: target });
    assert.equal(read.ok.bytes, second.length);
    assert.deepEqual(read.ok.head, [...second.subarray(0, 8)]);

    assert.equal((await invoke(driver, "file_size", { path: target })).ok, second.length);
    assert.equal((await invoke(driver, "path_exists", { path: target })).ok, true);
    assert.equal((await invoke(driver, "path_exists", { path: join(work, "none.pdf") })).ok, false);

    const meta = await invoke(driver, "file_metadata", { path: target });
    assert.equal(meta.ok.sizeBytes, second.length);
    assert.ok(Math.abs(meta.ok.modifiedMs - statSync(target).mtimeMs) < 1000, JSON.stringify(meta.ok));

    const bookmark = await invoke(driver, "make_security_bookmark", { path: target });
    assert.equal(typeof bookmark.ok, "string");
    assert.ok(bookmark.ok.length > 0);

    assert.equal((await invoke(driver, "get_hostname")).ok, hostname());
  });

  it("writes through a link and words file errors with the system's text", async () => {
    const real = join(work, "real.pdf");
    const link = join(work, "link.pdf");
    writeFileSync(real, "old");
    symlinkSync(real, link);
    await invoke(driver, "save_document", { path: link, bytes: b64(Buffer.from("new")) }, { bytesFromBase64: ["bytes"] });
    assert.ok(lstatSync(link).isSymbolicLink());
    assert.equal(readFileSync(real, "utf8"), "new");

    const missing = await invoke(driver, "read_document_bytes", { path: join(work, "missing.pdf") });
    assert.match(missing.err, /No such file or directory \(os error 2\)/);
    const noDir = await invoke(driver, "save_document", { path: join(work, "no", "dir.pdf"), bytes: b64(Buffer.from("x")) }, { bytesFromBase64: ["bytes"] });
    assert.match(noDir.err, /\(os error \d+\)/);
  });
});
