import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { readUpdatePreferences } from "../controller/preferences";
import { ToastStack } from "../chrome/Toasts";
import { AppController } from "../controller/controller";
import { installAppBridge, settle, type AppBridge } from "../testing/appBridge";
import { makePdf } from "../testing/pdfs";
import { probeClipboardKind } from "../menu/clipboard";
import { closeUnsavedTabs, UpdateCenter } from "./updateCenter";
import type { DownloadEvent, UpdateHandle, UpdaterService } from "../menu/updater";
import { UpdatePromptDialog } from "./UpdatePromptDialog";
import {
  CHECK_FAILED,
  INSTALL_FAILED,
  INSTALLED_FOR_NEXT_START,
  installUpdate,
  UpdateInstallError,
  updatePromptDecision,
  type Clock,
  type UpdateEnv,
} from "./updates";

const offer: UpdateHandle = { rid: 1, version: "2.0.0", currentVersion: "1.9.5" };

class FakeUpdater implements UpdaterService {
  available: UpdateHandle | null = offer;
  checkFails = false;
  events: DownloadEvent[] = [];
  downloadError: unknown = null;
  restartError: unknown = null;
  restarts = 0;
  // The download waits for this, when set.
  gate: Promise<void> | null = null;
  async check() {
    if (this.checkFails) throw "could not fetch";
    return this.available;
  }
  async downloadAndInstall(_u: UpdateHandle, onEvent: (e: DownloadEvent) => void) {
    for (const e of this.events) onEvent(e);
    if (this.gate) await this.gate;
    if (this.downloadError) throw this.downloadError;
  }
  async restart() {
    this.restarts++;
    if (this.restartError) throw this.restartError;
  }
}

class ManualClock implements Clock {
  time = 1_000_000;
  timers: { f: () => void; at: number; gone: boolean }[] = [];
  setTimeout(f: () => void, ms: number) {
    const t = { f, at: this.time + ms, gone: false };
    this.timers.push(t);
    return t;
  }
  clearTimeout(t: unknown) {
    (t as { gone: boolean }).gone = true;
  }
  now() {
    return this.time;
  }
  async advance(ms: number) {
    this.time += ms;
    for (const t of this.timers) if (!t.gone && t.at <= this.time) (t.gone = true), t.f();
    await settle();
  }
}

let bridge: AppBridge;
let controller: AppController;
let updater: FakeUpdater;
let clock: ManualClock;
let logs: [string, unknown][];
let center: UpdateCenter;

function env(extra: Partial<UpdateEnv> = {}): UpdateEnv {
  return {
    updater,
    appVersion: async () => "1.9.5",
    log: (m, d) => logs.push([m, d]),
    beforeRelaunch: () => closeUnsavedTabs(controller),
    showNotice: (message) => controller.showNotice({ tone: "info", message }),
    ...extra,
  };
}

const toast = () => controller.getSnapshot().toasts.find((t) => t.key === "update") ?? null;
const prompt = () => controller.getSnapshot().dialogs.updatePrompt as (UpdateHandle & { version: string }) | null;

beforeEach(async () => {
  bridge = installAppBridge();
  updater = new FakeUpdater();
  clock = new ManualClock();
  logs = [];
  controller = new AppController({}, { log: (m, d) => logs.push([m, d]) });
  await controller.start();
  center = new UpdateCenter(controller, env(), clock);
});

afterEach(() => {
  cleanup();
  controller.dispose();
  bridge.uninstall();
  localStorage.clear();
});

describe("the prompt decision and its preferences", () => {
  it.each([
    ["nothing stored", { snoozeUntil: null, skippedVersion: null }, "prompt"],
    ["this version skipped", { snoozeUntil: null, skippedVersion: "2.0.0" }, "silent"],
    ["another version skipped", { snoozeUntil: null, skippedVersion: "1.9.9" }, "prompt"],
    ["snoozed until later", { snoozeUntil: 2000, skippedVersion: null }, "silent"],
    ["a snooze in the past", { snoozeUntil: 999, skippedVersion: null }, "prompt"],
  ] as const)("%s → %s", (_what, prefs, decision) => {
    expect(updatePromptDecision("2.0.0", 1000, prefs)).toBe(decision);
  });

  it("a snooze that is not a number reads as none", () => {
    for (const raw of ["soon", "", "Infinity"]) {
      localStorage.setItem("qvpdf.update.snoozeUntil", raw);
      expect(readUpdatePreferences().snoozeUntil).toBeNull();
    }
    localStorage.setItem("qvpdf.update.snoozeUntil", "1234");
    expect(readUpdatePreferences().snoozeUntil).toBe(1234);
  });
});

describe("the automatic check", () => {
  it("prompts five seconds after start; Remind Me Later snoozes a day, Skip remembers the version", async () => {
    const cancel = center.schedule();
    await clock.advance(4999);
    expect(prompt()).toBeNull();
    await clock.advance(1);
    expect(prompt()).toMatchObject({ version: "2.0.0" });
    center.prompt.resolve("later");
    await settle();
    expect(Number(localStorage.getItem("qvpdf.update.snoozeUntil"))).toBe(clock.now() + 86_400_000);

    // The next start is silent while snoozed.
    center.schedule();
    await clock.advance(5000);
    expect(prompt()).toBeNull();

    clock.time += 86_400_000;
    center.schedule();
    await clock.advance(5000);
    center.prompt.resolve("skip");
    await settle();
    expect(localStorage.getItem("qvpdf.update.skippedVersion")).toBe("2.0.0");
    cancel();
  });

  it("stays silent in a store build, without an update, on errors, while a toast shows, and once cancelled", async () => {
    const silent = async (setup: () => void) => {
      setup();
      center.schedule();
      await clock.advance(5000);
      expect(prompt()).toBeNull();
    };
    await silent(() => (updater.available = null));
    await silent(() => ((updater.available = offer), (updater.checkFails = true)));
    updater.checkFails = false;
    await silent(() => center.setUpdateToast({ phase: "offer", version: "2.0.0", update: offer }));
    center.setUpdateToast(null);
    const cancel = center.schedule();
    cancel();
    await clock.advance(5000);
    expect(prompt()).toBeNull();
    expect(controller.getSnapshot().notices.error).toBeNull();

    bridge.handlers.get_app_config = () => ({ apiBase: "", appVersion: "1.9.5", storeBuild: true });
    const store = new AppController({}, { log: () => {} });
    await store.start();
    const storeCenter = new UpdateCenter(store, env(), clock);
    storeCenter.schedule();
    await clock.advance(5000);
    await storeCenter.checkFromMenu();
    expect(store.getSnapshot().dialogs.updatePrompt).toBeNull();
    expect(store.getSnapshot().toasts).toEqual([]);
    expect(store.getSnapshot().notices).toMatchObject({ error: null, success: null });
    store.dispose();
  });
});

describe("the check from the Help menu", () => {
  it("offers the update even when skipped, and keeps an install that is showing", async () => {
    localStorage.setItem("qvpdf.update.skippedVersion", "2.0.0");
    await center.checkFromMenu();
    expect(toast()).toMatchObject({ message: "Update 2.0.0 available", tone: "info" });
    center.setUpdateToast({ phase: "installing", version: "2.0.0", downloaded: 5, total: 10 });
    await center.checkFromMenu();
    expect(toast()?.message).toBe("Installing update 2.0.0… 50%");
  });

  it("says when the check failed and when the version is current", async () => {
    updater.checkFails = true;
    await center.checkFromMenu();
    expect(controller.getSnapshot().notices.error).toBe(CHECK_FAILED);
    updater.checkFails = false;
    updater.available = null;
    await center.checkFromMenu();
    expect(controller.getSnapshot().notices.success).toBe("You're up to date (v1.9.5)");
    const noVersion = new UpdateCenter(controller, env({ appVersion: () => Promise.reject("gone") }), clock);
    await noVersion.checkFromMenu();
    expect(controller.getSnapshot().notices.success).toBe("You're up to date");
  });
});

describe("installing", () => {
  it("shows the progress with a percent when the length is known, then restarts", async () => {
    let release!: () => void;
    updater.gate = new Promise((r) => (release = r));
    updater.events = [
      { event: "Started", data: { contentLength: 300 } },
      { event: "Progress", data: { chunkLength: 100 } },
      { event: "Progress", data: { chunkLength: 101 } },
    ];
    const done = center.install({ phase: "offer", version: "2.0.0", update: offer });
    await settle();
    expect(toast()).toMatchObject({ message: "Installing update 2.0.0… 67%", progress: 0.67, progressLabel: "Update download progress" });
    expect(toast()?.onDismiss).toBeUndefined();
    release();
    await done;
    expect(updater.restarts).toBe(1);
  });

  it("without a length: no percent and an indeterminate bar", async () => {
    updater.gate = new Promise(() => {});
    updater.events = [{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 10 } }];
    void center.install({ phase: "offer", version: "2.0.0", update: offer });
    await settle();
    render(<ToastStack notices={controller.getSnapshot().notices} toasts={controller.getSnapshot().toasts}
      onDismissError={() => {}} onDismissSuccess={() => {}} onDismissNotice={() => {}} />);
    expect(screen.getByRole("status").textContent).toContain("Installing update 2.0.0…");
    expect(screen.getByRole("status").textContent).not.toContain("%");
    const bar = screen.getByRole("progressbar", { name: "Update download progress" });
    expect(bar.classList.contains("toast-progress-indeterminate")).toBe(true);
    expect(screen.queryByRole("button", { name: "Dismiss" })).toBeNull();
  });

  it("a failed download or restart clears the toast and shows one error; snooze and skip stay", async () => {
    updater.downloadError = "the update signature does not match the package";
    await center.install({ phase: "offer", version: "2.0.0", update: offer });
    expect(toast()).toBeNull();
    expect(controller.getSnapshot().notices.error).toBe(INSTALL_FAILED);
    const [message, error] = logs.find(([m]) => m === "in-app update install failed")!;
    expect(message).toBe("in-app update install failed");
    expect(error).toBeInstanceOf(UpdateInstallError);
    expect((error as UpdateInstallError).message).toBe("update download failed: the update signature does not match the package");
    expect(updater.restarts).toBe(0);
    expect(localStorage.length).toBe(0);

    updater.downloadError = null;
    updater.restartError = "cannot start";
    await expect(installUpdate(offer, () => {}, env())).rejects.toMatchObject({ name: "UpdateInstallError", phase: "relaunch" });
  });

  it("a progress callback that throws is logged and the install goes on", async () => {
    updater.events = [{ event: "Started", data: { contentLength: 10 } }, { event: "Finished" }];
    const seen: [number, number | null][] = [];
    const outcome = await installUpdate(offer, (d, t) => {
      seen.push([d, t]);
      throw new Error("boom");
    }, env());
    expect(outcome).toBe("relaunched");
    expect(seen).toEqual([[0, 10], [10, 10]]);
    expect(logs.filter(([m]) => m === "update progress callback threw")).toHaveLength(2);
  });

  it("asks about unsaved documents before the restart and waits when one stays open", async () => {
    bridge.files.set("/docs/A.pdf", await makePdf({ pages: 1 }));
    await controller.onOpenPath("/docs/A.pdf");
    await controller.pipeline.applyOrganizeOps(1, [{ kind: "rotatePage", index: 0, quarterTurns: 1 }]);
    bridge.messageAnswers.push("Cancel");
    await center.install({ phase: "offer", version: "2.0.0", update: offer });
    expect(bridge.messages.at(-1)?.[0]).toBe("Unsaved Changes");
    expect(updater.restarts).toBe(0);
    expect(controller.tab(1)).not.toBeNull();
    expect(toast()).toBeNull();
    expect(controller.getSnapshot().notices.notice?.message).toBe(INSTALLED_FOR_NEXT_START);
  });

  it("the offer toast's Install now starts the install; Dismiss clears it", async () => {
    center.setUpdateToast({ phase: "offer", version: "2.0.0", update: offer });
    toast()!.onDismiss!();
    expect(toast()).toBeNull();
    updater.gate = new Promise(() => {});
    center.setUpdateToast({ phase: "offer", version: "2.0.0", update: offer });
    toast()!.actions![0].onClick();
    await settle();
    expect(toast()?.message).toBe("Installing update 2.0.0…");
  });
});

describe("the prompt dialog", () => {
  it("shows the version and its three answers; Escape means later", () => {
    const answers: string[] = [];
    render(<UpdatePromptDialog version="2.0.0" onUpdate={() => answers.push("update")}
      onRemindLater={() => answers.push("later")} onSkip={() => answers.push("skip")} />);
    const dialog = screen.getByRole("dialog", { name: "Update available" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.textContent).toContain("A new version of Quorvane PDF Editor is available. (2.0.0)");
    const buttons = [...dialog.querySelectorAll(".export-dialog-actions button")].map((b) => b.textContent);
    expect(buttons).toEqual(["Skip This Version", "Remind Me Later", "Update Now"]);
    fireEvent.click(screen.getByText("Update Now"));
    fireEvent.click(screen.getByText("Skip This Version"));
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    fireEvent.mouseDown(document.querySelector(".export-dialog-backdrop")!);
    expect(answers).toEqual(["update", "skip", "later", "later"]);
  });
});

describe("the clipboard probe", () => {
  const noImage = (): Promise<unknown> => Promise.reject("no image");
  const text = (t: string) => async (): Promise<string> => t;
  it.each([
    ["an image and text", async (): Promise<unknown> => ({}), text("hello"), "image"],
    ["text only", noImage, text("hello"), "text"],
    ["an empty text", noImage, text(""), "none"],
    ["nothing readable", noImage, (): Promise<string> => Promise.reject("no text"), "none"],
  ] as const)("%s → %s", async (_what, readImage, readText, kind) => {
    expect(await probeClipboardKind({ readImage, readText })).toBe(kind);
  });
});
