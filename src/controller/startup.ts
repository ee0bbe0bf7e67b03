// The front end's start sequence and what it learns on the way: the shell's
// app config and the clipboard's kind. Every subscription lasts until the
// controller is disposed.

import type { Unlisten } from "../bridge/invoke";
import { shell } from "../bridge/shell";
import type { ClipboardKind, StartupHooks } from "./hooks";
import { Slice } from "./slice";

export interface AppSlice {
  clipboardKind: ClipboardKind;
  storeBuild: boolean;
  appVersion: string | null;
}

// What the start sequence hands to the other parts, in its order.
export interface StartupSteps {
  openPaths(entries: readonly unknown[]): void;
  openDroppedPaths(paths: readonly string[]): void;
  closeAllForQuit(): Promise<void>;
  // The menu's recent files and checked theme, last.
  pushMenuState(): void;
}

export class Startup {
  readonly slice: Slice<AppSlice>;
  private readonly unlisteners: Unlisten[] = [];
  private started = false;
  private disposed = false;

  constructor(
    notify: () => void,
    private readonly hooks: () => Partial<StartupHooks>,
    private readonly log: (message: string, detail?: unknown) => void,
  ) {
    this.slice = new Slice<AppSlice>({ clipboardKind: "none", storeBuild: false, appVersion: null }, notify);
  }

  get state(): AppSlice {
    return this.slice.state;
  }

  // Reads what the system clipboard holds now (menus that offer a paste ask
  // again when they open, since copying inside the window moves no focus).
  async probeClipboard(): Promise<void> {
    const probe = this.hooks().probeClipboard;
    if (!probe) return;
    let clipboardKind: ClipboardKind = "none";
    try {
      clipboardKind = await probe();
    } catch {
      clipboardKind = "none";
    }
    this.slice.set({ clipboardKind });
  }

  // The start-up steps, in order, after the first render.
  async start(steps: StartupSteps): Promise<void> {
    if (this.started) return;
    this.started = true;
    const s = this.hooks();
    try {
      await shell.appReady();
    } catch (e) {
      this.log("app_ready failed", e);
    }
    try {
      const config = await shell.getAppConfig();
      this.slice.set({
        storeBuild: config.storeBuild === true,
        appVersion: typeof config.appVersion === "string" ? config.appVersion : null,
      });
    } catch {
      // ignored
    }
    await this.keep(s.scheduleUpdateCheck?.(), "scheduleUpdateCheck");
    if (s.probeClipboard) {
      void this.probeClipboard();
      const onFocus = () => void this.probeClipboard();
      window.addEventListener("focus", onFocus);
      this.unlisteners.push(() => window.removeEventListener("focus", onFocus));
    }
    void Promise.resolve(s.readAccessToken?.()).catch((e) => this.log("readAccessToken failed", e));
    await this.keep(s.registerSignInLinks?.(), "registerSignInLinks");
    await this.keep(s.registerExportListener?.(), "registerExportListener");
    // Listening before draining: a file opened in between is not lost (the
    // open dedupe drops one that arrives both ways).
    await this.keep(shell.onOpenFiles((paths) => steps.openPaths(paths)), "open-files subscription");
    try {
      steps.openPaths(await shell.takePendingOpenFiles());
    } catch (e) {
      this.log("take_pending_open_files failed", e);
    }
    await this.keep(shell.onCloseRequested(() => void steps.closeAllForQuit()), "close-requested subscription");
    await this.keep(s.subscribeWizard?.(), "subscribeWizard");
    await this.keep(s.subscribeFileDrops?.((paths) => steps.openDroppedPaths(paths)), "subscribeFileDrops");
    await this.keep(s.registerKeys?.(), "registerKeys");
    await this.keep(shell.onMenu((id) => this.hooks().routeMenu?.(id)), "menu subscription");
    steps.pushMenuState();
  }

  dispose(): void {
    this.disposed = true;
    for (const u of this.unlisteners.splice(0)) u();
  }

  private async keep(sub: Unlisten | Promise<Unlisten> | void, what: string): Promise<void> {
    if (!sub) return;
    try {
      const unlisten = await sub;
      if (this.disposed) unlisten();
      else this.unlisteners.push(unlisten);
    } catch (e) {
      this.log(`${what} failed`, e);
    }
  }
}
