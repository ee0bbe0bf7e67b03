// A keyring of the test's own, unlocked with a test password, on the session
// bus the program uses.
import { spawn, spawnSync } from "node:child_process";
import { waitFor } from "../webdriver.mjs";

export function startKeyring(env) {
  const daemon = spawn("gnome-keyring-daemon", ["--replace", "--foreground", "--unlock", "--components=secrets"], {
    env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  daemon.stdin.end("test-password");
  return daemon;
}

// Stores a secret in the keyring as another program would, once the keyring
// answers on the bus (asking earlier would start a second one).
export async function storeSecret(env, attributes, label, secret) {
  const owned = () =>
    spawnSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"], { env, encoding: "utf8" }).stdout.includes("true");
  await waitFor("the keyring on the bus", owned, { timeoutMs: 60000, intervalMs: 100 });
  const args = ["store", `--label=${label}`, ...Object.entries(attributes).flat()];
  await waitFor("the secret stored", () => spawnSync("secret-tool", args, { env, input: secret }).status === 0, { timeoutMs: 60000 });
}
