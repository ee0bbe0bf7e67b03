// A small W3C WebDriver client over HTTP, and the launch of the program
// through WebKitWebDriver (the program runs with --automation).
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { createServer } from "node:net";
import { join, resolve } from "node:path";

// Where a test file finds the program and puts its output, and the
// program's environment: its own data folders under a fresh work folder and,
// when given, the web-service base.
export function testSetup(prefix, apiBase) {
  const root = resolve(import.meta.dirname, "..");
  const build = resolve(root, process.env.QV_BUILD_DIR ?? "build");
  const outDir = join(build, "e2e");
  mkdirSync(outDir, { recursive: true });
  const work = mkdtempSync(join(outDir, prefix));
  const env = {
    ...process.env,
    HOME: work,
    XDG_DATA_HOME: join(work, "data"),
    XDG_CACHE_HOME: join(work, "cache"),
    XDG_CONFIG_HOME: join(work, "config"),
  };
  if (apiBase !== undefined) env.QVPDF_API_BASE = apiBase;
  // The update check never leaves the machine: a closed local port, unless
  // a test serves a stand-in feed of its own.
  env.QVPDF_UPDATER_ENDPOINT ??= "https://127.0.0.1:9/releases/pdf-editor/{{target}}/{{current_version}}";
  return { root, build, binary: join(build, "bin", "quorvane-pdf-editor"), outDir, work, env };
}

// Starts the program again with arguments: it hands them to the running
// instance and ends. Answers its exit code and what it wrote to stderr.
export function launchAgain(binary, args, env) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(binary, args, { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("the second launch did not end: " + stderr));
    }, 60000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolvePromise({ code, stderr });
    });
  });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls until check() answers a truthy value; fails with what it last saw.
export async function waitFor(what, check, { timeoutMs = 120000, intervalMs = 200 } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last: ${String(last)}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

export class Driver {
  constructor(port, child) {
    this.base = `http://127.0.0.1:${port}`;
    this.child = child;
    this.session = null;
  }

  // Starts WebKitWebDriver and waits until it answers.
  static async start({ env = process.env, log = () => {} } = {}) {
    const port = await freePort();
    // A process group of its own, with the program it starts (see close).
    const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    child.stdout.on("data", (d) => log(String(d)));
    child.stderr.on("data", (d) => log(String(d)));
    const driver = new Driver(port, child);
    await waitFor("WebKitWebDriver", async () => (await driver.request("GET", "/status")).value?.ready);
    return driver;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (json.value && json.value.error) {
      throw new Error(`${method} ${path}: ${json.value.error}: ${json.value.message}`);
    }
    return json;
  }

  async newSession(binary, args = []) {
    const caps = {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
        },
      },
    };
    const res = await this.request("POST", "/session", caps);
    this.session = res.value.sessionId;
    return res.value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  async execute(script, args = []) {
    return (await this.request("POST", this.s("/execute/sync"), { script, args })).value;
  }

  // Runs an async script: the last argument is the callback that answers.
  async executeAsync(script, args = []) {
    return (await this.request("POST", this.s("/execute/async"), { script, args })).value;
  }

  async setTimeouts(ms) {
    await this.request("POST", this.s("/timeouts"), { script: ms });
  }

  // The window's current content, once the page has painted its last change.
  async screenshot() {
    await this.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
    return Buffer.from((await this.request("GET", this.s("/screenshot"))).value, "base64");
  }

  // The element matching a CSS selector (a WebDriver element reference).
  async find(css) {
    const res = await this.request("POST", this.s("/element"), { using: "css selector", value: css });
    return Object.values(res.value)[0];
  }

  // Clicks the element matching a CSS selector as a user would.
  async click(css) {
    await this.request("POST", this.s(`/element/${await this.find(css)}/click`), {});
  }

  // Types text into the element matching a CSS selector.
  async type(css, text) {
    await this.request("POST", this.s(`/element/${await this.find(css)}/value`), { text });
  }

  // A primary click with modifier keys held ("\uE008" Shift, "\uE009" Control),
  // or a secondary click, at the middle of the element matching a CSS
  // selector, brought into view first.
  async pointerClick(css, { button = 0, keys = [] } = {}) {
    const el = await this.find(css);
    for (let attempt = 1; ; attempt++) {
      const at = await this.executeAsync(
        `const [e, done] = arguments; e.scrollIntoView({ block: "center" });
         requestAnimationFrame(() => requestAnimationFrame(() => { const r = e.getBoundingClientRect();
           done({ x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }); }));`,
        [{ "element-6066-11e4-a52e-4f735466cecf": el }],
      );
      const pauses = keys.map(() => ({ type: "pause", duration: 0 }));
      const actions = [
        {
          type: "key",
          id: "keyboard",
          actions: [...keys.map((value) => ({ type: "keyDown", value })), ...pauses, ...pauses, ...pauses, { type: "pause", duration: 0 }, { type: "pause", duration: 0 }, { type: "pause", duration: 0 }, ...keys.map((value) => ({ type: "keyUp", value }))],
        },
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            ...pauses,
            { type: "pointerMove", origin: "viewport", x: at.x, y: at.y },
            { type: "pointerDown", button },
            { type: "pointerUp", button },
          ],
        },
      ];
      try {
        await this.request("POST", this.s("/actions"), { actions });
        await this.request("DELETE", this.s("/actions"));
        return;
      } catch (e) {
        await this.request("DELETE", this.s("/actions")).catch(() => {});
        if (attempt >= 3) throw e;
      }
    }
  }

  async windowRect() {
    return (await this.request("GET", this.s("/window/rect"))).value;
  }

  // Ends the session; the driver closes the program's window.
  async endSession() {
    try {
      if (this.session) await this.request("DELETE", this.s(""));
    } catch {
      // the program may have gone already
    }
    this.session = null;
  }

  // Ends the session and stops the driver and the program. A program that
  // still waits on a question (say, about unsaved changes) outlives the
  // session, so the whole group goes.
  async close() {
    await this.endSession();
    const group = (signal) => {
      try {
        process.kill(-this.child.pid, signal);
      } catch {
        // the group has gone
      }
    };
    const exited = new Promise((r) => (this.child.exitCode !== null ? r() : this.child.once("exit", r)));
    group("SIGTERM");
    await exited;
    await new Promise((r) => setTimeout(r, 500));
    group("SIGKILL");
  }
}

// Calls window.__QVPDF__.invoke in the page; answers {ok} or {err}. Byte
// values are described as {bytes: length, head: first bytes}.
export async function invoke(driver, command, args = {}, { bytesFromBase64 = [] } = {}) {
  return driver.executeAsync(
    `const [command, args, b64keys, done] = arguments;
     for (const k of b64keys) args[k] = Uint8Array.from(atob(args[k]), (c) => c.charCodeAt(0));
     const describe = (v) => v instanceof Uint8Array ? { bytes: v.length, head: Array.from(v.subarray(0, 8)) }
       : Array.isArray(v) ? v.map(describe)
       : v && typeof v === "object" ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, describe(x)]))
       : v;
     window.__QVPDF__.invoke(command, args).then(
       (r) => done({ ok: describe(r), keys: r && typeof r === "object" ? Object.keys(r) : null }),
       (e) => done({ err: typeof e === "string" ? e : "not a string: " + String(e) }));`,
    [command, args, bytesFromBase64],
  );
}

// The interpreter python3 stands for, asked once: a version manager's shim
// in front of it costs more than a second a start, and xkeys.py starts for
// every wait and every key press.
let python;
export function pythonPath() {
  python ??= spawnSync("python3", ["-c", "import sys; print(sys.executable)"], { encoding: "utf8" }).stdout?.trim() || "python3";
  return python;
}

// Real X key presses and pointer moves through e2e/xkeys.py: "" on success,
// else what failed.
export function xkeysRunner(env) {
  const script = resolve(import.meta.dirname, "xkeys.py");
  return (...args) => {
    const r = spawnSync(pythonPath(), [script, ...args], { env, encoding: "utf8" });
    return r.status === 0 ? "" : `xkeys ${args.join(" ")} failed (${r.status}): ${r.stderr}`;
  };
}

// A picture of the whole X screen (menus included), saved in dir.
export function screenCapturer(dir, env) {
  return (name) => {
    const r = spawnSync("import", ["-window", "root", join(dir, name)], { env, encoding: "utf8" });
    if (r.status !== 0) throw new Error(`screen capture failed: ${r.stderr}`);
  };
}

// The program started under a new driver session, once its shell is on screen.
export async function startShell(binary, env) {
  const driver = await Driver.start({ env });
  await driver.newSession(binary);
  await driver.setTimeouts(60000);
  await waitFor("the front end", () =>
    driver.execute("return !!window.__qvController && !!document.querySelector('.shell') && document.visibilityState === 'visible';"),
  );
  return driver;
}
