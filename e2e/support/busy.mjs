// Keeps the machine busy while a test runs: busy loops in child processes,
// started and ended by the test (the program under test then competes for
// every core, as on a loaded desktop). Tests assert outcomes, never times.
import { spawn } from "node:child_process";
import { availableParallelism } from "node:os";

// One loop per core by default: the load doubles on any machine.
export function startBusyLoops(count = availableParallelism()) {
  const loops = [];
  for (let i = 0; i < count; i++) {
    const child = spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" });
    loops.push(child);
  }
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    for (const child of loops) if (child.exitCode === null) child.kill("SIGKILL");
  };
  // Never left behind, whatever ends the test.
  process.once("exit", stop);
  return { stop, pids: loops.map((c) => c.pid) };
}
