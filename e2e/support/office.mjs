// Documents converted by LibreOffice for the end-to-end tests, as a user's
// office suite would write them.
import { spawnSync } from "node:child_process";
import { join } from "node:path";

// Runs `soffice --headless` with `args` (after its own options) on a profile
// of its own under `work`, and answers spawnSync's result. A first start on a
// busy machine now and then stops before converting: it is tried once more.
export function soffice(args, { work, env, name = "soffice", timeout = 180000 }) {
  const profile = `-env:UserInstallation=file://${join(work, `${name}-profile`)}`;
  const run = () =>
    spawnSync("soffice", [profile, "--headless", ...args], {
      env: { ...env, HOME: join(work, `${name}-home`) },
      encoding: "utf8",
      timeout,
    });
  const first = run();
  return first.status === 0 ? first : run();
}
