// The Stowbox list's own operations (rename, delete, upload) and the two
// menu commands that copy a document into Stowbox.

import { formatByteSize } from "../document/format";
import { serviceErrorKind } from "./servicePort";
import { isStorageFull, type CloudFile, type StowboxClient, type VaultQuota } from "./stowboxClient";
import type { Log, StowboxSync } from "./stowboxSync";

export interface VaultNotices {
  notice(text: string): void;
  warn(text: string): void;
  setStorageFull(full: boolean): void;
  refresh(): void | Promise<void>;
}

export const STORAGE_FULL = "You're out of Stowbox storage.";
export const REFRESH_FAILED = "Couldn’t refresh your Stowbox. Try again.";

export function fileNameOf(path: string): string {
  return path.split("/").filter(Boolean).at(-1) ?? path;
}

// "{used} of {limit} used" and the rounded percentage; nothing for a limit of 0.
export function quotaLine(q: VaultQuota | undefined): { text: string; percent: number } | null {
  if (!q || !(q.limitBytes > 0)) return null;
  return {
    text: `${formatByteSize(q.usedBytes)} of ${formatByteSize(q.limitBytes)} used`,
    percent: Math.min(100, Math.round((q.usedBytes / q.limitBytes) * 100)),
  };
}

// The local date of a cloud file's modification time; the raw text when unparsable.
export function modifiedText(modifiedAt: string | number): string {
  const d = new Date(modifiedAt);
  return Number.isNaN(d.getTime()) ? String(modifiedAt) : d.toLocaleDateString();
}

// The gate of Save to / Move to Stowbox: a notice text when it is closed.
export async function stowboxGate(signedIn: boolean, probe: () => Promise<boolean>, log: Log): Promise<string | null> {
  if (!signedIn) return "Sign in to Quorvane to use Stowbox.";
  try {
    if (await probe()) return null;
  } catch (e) {
    log("probeVaultCapability failed", e);
  }
  return "Stowbox isn't live yet.";
}

export async function renameVaultFile(client: StowboxClient, file: CloudFile, name: string, ui: VaultNotices, log: Log): Promise<void> {
  try {
    await client.rename(file.id, name);
    await ui.refresh();
  } catch (e) {
    log("renameVaultFile failed", e);
    ui.warn(`Couldn't rename "${file.name}". Try again.`);
  }
}

// The inline rename commits only a changed, non-empty name.
export function renameToCommit(file: CloudFile, edited: string): string | null {
  const name = edited.trim();
  return name !== "" && name !== file.name ? name : null;
}

export const deleteQuestion = (name: string) => ({
  title: "Delete from Stowbox",
  message: `Delete "${name}" from Stowbox? This can't be undone here.`,
});

// After the user confirmed. A file the server no longer has counts as deleted.
export async function deleteVaultFile(
  client: StowboxClient,
  sync: StowboxSync,
  file: CloudFile,
  accountId: string | undefined,
  ui: VaultNotices,
  log: Log,
): Promise<void> {
  try {
    await client.remove(file.id);
  } catch (e) {
    if (serviceErrorKind(e) !== "unavailable") {
      log("deleteVaultFile failed", e);
      ui.warn(`Couldn't delete "${file.name}". Try again.`);
      return;
    }
  }
  if (accountId !== undefined) await sync.forgetDeleted(file.id, accountId);
  else sync.registry.delete(file.id);
  await ui.refresh();
}

type UploadOutcome = { kind: "ok" } | { kind: "full" } | { kind: "failed"; error: unknown };

async function uploadAs(client: StowboxClient, name: string, bytes: () => Promise<Uint8Array>, ui: VaultNotices): Promise<UploadOutcome> {
  try {
    await client.uploadNew(name, await bytes());
    return { kind: "ok" };
  } catch (error) {
    if (!isStorageFull(error)) return { kind: "failed", error };
    ui.setStorageFull(true);
    return { kind: "full" };
  }
}

// "Upload a PDF…" of the list toolbar, with the file the user picked; a full
// storage shows as the list's chip.
export async function uploadNewVaultFile(
  client: StowboxClient,
  path: string,
  read: (path: string) => Promise<Uint8Array>,
  ui: VaultNotices,
  log: Log,
): Promise<void> {
  const name = fileNameOf(path);
  const outcome = await uploadAs(client, name, () => read(path), ui);
  if (outcome.kind === "failed") {
    log("uploadNewVaultFile failed", outcome.error);
    ui.warn(`Couldn't upload "${name}". Try again.`);
  }
  if (outcome.kind !== "ok") return;
  ui.setStorageFull(false);
  await ui.refresh();
}

// Save to Stowbox: a copy of the tab as Save As writes it (null: the user
// cancelled the protection question, nothing is sent); the tab stays local.
export async function saveToStowbox(
  client: StowboxClient,
  name: string,
  bytes: () => Promise<Uint8Array | null>,
  ui: VaultNotices,
  log: Log,
): Promise<void> {
  let copy: Uint8Array | null;
  try {
    copy = await bytes();
  } catch (e) {
    log("saveToStowbox: the document's bytes could not be made", e);
    ui.warn(`Couldn't save "${name}" to Stowbox. Try again.`);
    return;
  }
  if (copy === null) return;
  const ready = copy;
  const outcome = await uploadAs(client, name, async () => ready, ui);
  if (outcome.kind === "failed") log("saveToStowbox failed", outcome.error);
  if (outcome.kind === "ok") ui.notice(`Saved "${name}" to Stowbox.`);
  else ui.warn(outcome.kind === "full" ? STORAGE_FULL : `Couldn't save "${name}" to Stowbox. Try again.`);
  if (outcome.kind === "ok") await ui.refresh();
}

export interface MoveDeps {
  read(path: string): Promise<Uint8Array>;
  removeRecent(path: string): void;
  showStowbox(): void;
}

// Move to Stowbox from a recent-files row; the local file stays on disk.
export async function moveToStowbox(client: StowboxClient, recent: { name: string; path: string }, deps: MoveDeps, ui: VaultNotices): Promise<void> {
  const outcome = await uploadAs(client, recent.name, () => deps.read(recent.path), ui);
  if (outcome.kind !== "ok") {
    ui.warn(outcome.kind === "full" ? STORAGE_FULL : `Couldn't move "${recent.name}" to Stowbox. Try again.`);
    return;
  }
  deps.removeRecent(recent.path);
  ui.notice(`Moved "${recent.name}" to Stowbox.`);
  deps.showStowbox();
  await ui.refresh();
}

export type VaultRefresh =
  | { kind: "ok"; files: CloudFile[]; quota: VaultQuota }
  | { kind: "capability-off" }
  | { kind: "expired"; message: string }
  | { kind: "failed"; message: string };

// List and quota; the caller re-validates the session on "expired".
export async function refreshVault(client: StowboxClient): Promise<VaultRefresh> {
  try {
    return { kind: "ok", ...(await client.refresh()) };
  } catch (e) {
    return refreshProblem(e);
  }
}

// What a failed list or quota request shows.
export function refreshProblem(e: unknown): Exclude<VaultRefresh, { kind: "ok" }> {
  const kind = serviceErrorKind(e);
  if (kind === "unavailable") return { kind: "capability-off" };
  if (kind === "unauthorized") return { kind: "expired", message: "Your session has expired. Sign in again to see your Stowbox documents." };
  return { kind: "failed", message: REFRESH_FAILED };
}
