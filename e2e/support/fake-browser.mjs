// A default browser for the tests: writes each URL it is asked to open to
// QV_FAKE_BROWSER_LOG; a sign-in page is followed, and the deep link it hands
// back goes to the program as a browser would pass it on.
import { execFileSync, spawnSync } from "node:child_process";
import { appendFileSync } from "node:fs";

const url = process.argv[2] ?? "";
appendFileSync(process.env.QV_FAKE_BROWSER_LOG, url + "\n");
if (new URL(url).pathname === "/app-access") {
  const page = execFileSync("curl", ["-sS", "--cacert", process.env.QVPDF_SERVICE_TEST_CERT, url], { encoding: "utf8" });
  const link = /href="(qvpdf:[^"]+)"/.exec(page)?.[1];
  if (!link) throw new Error(`no sign-in link on ${url}`);
  const run = spawnSync(process.env.QV_E2E_PROGRAM, [link.replaceAll("&amp;", "&")], { encoding: "utf8" });
  if (run.status !== 0) appendFileSync(process.env.QV_FAKE_BROWSER_LOG, `handing back failed (${run.status}): ${run.stderr}\n`);
}
