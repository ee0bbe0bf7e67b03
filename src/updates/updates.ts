// The update prompt's logic: the feed check, the automatic check after start,
// the manual check from the Help menu, the install with its progress and the
// restart.

import type { UpdatePreferences } from "../controller/preferences";
import type { ToastContent } from "../controller/toasts";
import type { DownloadEvent, UpdateHandle, UpdaterService } from "../menu/updater";

export const AUTO_CHECK_DELAY_MS = 5000;
export const SNOOZE_MS = 86_400_000;
export const CHECK_FAILED = "Couldn't check for updates — try again later";
export const INSTALL_FAILED = "Couldn't install the update — try again later";
export const INSTALLED_FOR_NEXT_START =
  "The update is installed. It takes effect the next time Quorvane PDF Editor starts.";

export type UpdateCheckResult =
  | { state: "uptodate" }
  | { state: "available"; version: string; update: UpdateHandle }
  | { state: "unavailable" };

export type UpdateToastState =
  | null
  | { phase: "offer"; version: string; update: UpdateHandle }
  | { phase: "installing"; version: string; downloaded: number; total: number | null };

export type SetUpdateToast = (next: UpdateToastState | ((prev: UpdateToastState) => UpdateToastState)) => void;

function causeText(cause: unknown): string {
  if (typeof cause === "string") return cause;
  return cause instanceof Error ? cause.message : String(cause);
}

export class UpdateInstallError extends Error {
  constructor(
    readonly phase: "download" | "relaunch",
    cause: unknown,
  ) {
    super(`update ${phase} failed: ${causeText(cause)}`);
    this.name = "UpdateInstallError";
  }
}

export interface UpdateEnv {
  updater: UpdaterService;
  // The running version (the application's version query).
  appVersion(): Promise<string>;
  log(message: string, detail?: unknown): void;
  // Asked before the restart: closes the unsaved documents with their prompt;
  // false when one stays open, and the restart waits for the next start.
  beforeRelaunch?(): Promise<boolean>;
  showNotice?(message: string): void;
}

export async function checkForUpdate(updater: UpdaterService): Promise<UpdateCheckResult> {
  try {
    const update = await updater.check();
    return update ? { state: "available", version: update.version, update } : { state: "uptodate" };
  } catch {
    return { state: "unavailable" };
  }
}

export function updatePromptDecision(version: string, now: number, prefs: UpdatePreferences): "silent" | "prompt" {
  if (prefs.skippedVersion !== null && version === prefs.skippedVersion) return "silent";
  if (now < (prefs.snoozeUntil ?? 0)) return "silent";
  return "prompt";
}

// Downloads and installs, reporting (downloaded, total) after every event,
// then restarts. Answers "deferred" when the restart was left to the next start.
export async function installUpdate(
  update: UpdateHandle,
  progress: (downloaded: number, total: number | null) => void,
  env: UpdateEnv,
): Promise<"relaunched" | "deferred"> {
  let downloaded = 0;
  let total: number | null = null;
  const onEvent = (e: DownloadEvent) => {
    if (e.event === "Started") {
      downloaded = 0;
      total = typeof e.data?.contentLength === "number" ? e.data.contentLength : null;
    } else if (e.event === "Progress") {
      downloaded += e.data.chunkLength;
    } else if (e.event === "Finished" && total !== null) {
      downloaded = total;
    }
    try {
      progress(downloaded, total);
    } catch (err) {
      env.log("update progress callback threw", err);
    }
  };
  try {
    await env.updater.downloadAndInstall(update, onEvent);
  } catch (err) {
    throw new UpdateInstallError("download", err);
  }
  if (env.beforeRelaunch && !(await env.beforeRelaunch())) return "deferred";
  try {
    await env.updater.restart();
  } catch (err) {
    throw new UpdateInstallError("relaunch", err);
  }
  return "relaunched";
}

export async function startUpdateInstall(
  offer: UpdateToastState,
  storeBuild: boolean,
  setUpdateToast: SetUpdateToast,
  setError: (message: string) => void,
  env: UpdateEnv,
): Promise<void> {
  if (storeBuild || !offer || offer.phase !== "offer") return;
  const { version, update } = offer;
  setUpdateToast({ phase: "installing", version, downloaded: 0, total: null });
  try {
    const outcome = await installUpdate(
      update,
      (downloaded, total) =>
        setUpdateToast((prev) => (prev && prev.phase === "installing" ? { phase: "installing", version, downloaded, total } : prev)),
      env,
    );
    if (outcome === "deferred") {
      setUpdateToast(null);
      env.showNotice?.(INSTALLED_FOR_NEXT_START);
    }
  } catch (err) {
    env.log("in-app update install failed", err);
    setUpdateToast(null);
    setError(INSTALL_FAILED);
  }
}

export async function checkForUpdatesFromMenu(
  storeBuild: boolean,
  setUpdateToast: SetUpdateToast,
  setError: (message: string) => void,
  setSuccessToast: (message: string) => void,
  env: UpdateEnv,
): Promise<void> {
  if (storeBuild) return;
  const result = await checkForUpdate(env.updater);
  if (result.state === "available") {
    const offer: UpdateToastState = { phase: "offer", version: result.version, update: result.update };
    setUpdateToast((prev) => (prev && prev.phase === "installing" ? prev : offer));
  } else if (result.state === "unavailable") {
    setError(CHECK_FAILED);
  } else {
    let version: string | null = null;
    try {
      version = await env.appVersion();
    } catch {
      version = null;
    }
    setSuccessToast(version ? `You're up to date (v${version})` : "You're up to date");
  }
}

export interface Clock {
  setTimeout(f: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

export const systemClock: Clock = {
  setTimeout: (f, ms) => globalThis.setTimeout(f, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

// Arms the check AUTO_CHECK_DELAY_MS after start; answers the cancel.
export function autoCheckForUpdate(
  storeBuild: () => boolean,
  check: () => Promise<UpdateCheckResult>,
  clock: Clock,
  loadPreferences: () => UpdatePreferences,
  toastShowing: () => boolean,
  openPrompt: (version: string, update: UpdateHandle) => void,
): () => void {
  let cancelled = false;
  const timer = clock.setTimeout(() => {
    void (async () => {
      if (cancelled || storeBuild()) return;
      const result = await check();
      if (cancelled || result.state !== "available" || toastShowing()) return;
      if (updatePromptDecision(result.version, clock.now(), loadPreferences()) === "prompt")
        openPrompt(result.version, result.update);
    })();
  }, AUTO_CHECK_DELAY_MS);
  return () => {
    cancelled = true;
    clock.clearTimeout(timer);
  };
}

// The toast the controller shows for an update toast state.
export function updateToastContent(state: UpdateToastState, onInstall: () => void, onDismiss: () => void): ToastContent | null {
  if (!state) return null;
  if (state.phase === "offer") {
    return {
      tone: "info",
      message: `Update ${state.version} available`,
      actions: [{ label: "Install now", onClick: onInstall }],
      onDismiss,
    };
  }
  const { downloaded, total, version } = state;
  const percent = total !== null && total > 0 ? Math.min(100, Math.round((downloaded / total) * 100)) : null;
  return {
    tone: "info",
    message: percent === null ? `Installing update ${version}…` : `Installing update ${version}… ${percent}%`,
    progress: percent === null ? "indeterminate" : percent / 100,
    progressLabel: "Update download progress",
  };
}
