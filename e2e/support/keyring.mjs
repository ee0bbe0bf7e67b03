// A keyring of the test's own, unlocked with a test password, on the session
// bus the program uses.
import { spawn } from "node:child_process";

export function startKeyring(env) {
  const daemon = spawn("gnome-keyring-daemon", ["--replace", "--foreground", "--unlock", "--components=secrets"], {
    env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  daemon.stdin.end("test-password");
  return daemon;
}
