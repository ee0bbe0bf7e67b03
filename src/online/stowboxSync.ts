// Keeps cloud documents in step with Stowbox: after each local save the bytes
// are uploaded with the etag they are based on; a pending marker beside the
// cached copy carries unsent saves across a restart; a changed server copy is
// a conflict the user resolves.

import { markerBytes, readMarker, versionDigest, type MarkerFiles, type MarkerReading } from "./pendingMarker";
import { serviceErrorKind } from "./servicePort";
import { isVaultConflict, type CloudFile, type StowboxClient } from "./stowboxClient";
import { realTimers, SyncEngine, type SyncReport, type SyncTimers } from "./syncEngine";
import type { SyncState } from "./syncState";

export type VaultArtifact = "content" | "pending";

// The cache served by the back end: paths, atomic writes of private files
// (content that does not open as a PDF, or not with the expected page count,
// is refused, keeping the cached copy) and removal.
export interface VaultCache {
  contentPath(accountId: string, fileId: string): Promise<string>;
  store(accountId: string, fileId: string, kind: VaultArtifact, bytes: Uint8Array, pageCount?: number): Promise<void>;
  remove(accountId: string, fileId: string, kind: VaultArtifact): Promise<void>;
}

export interface CloudTabView {
  name: string;
  path: string;
  etag: string;
}

// The open tabs whose `vault.fileId` is a cloud file.
export interface CloudTabs {
  find(fileId: string): CloudTabView | undefined;
  setEtag(fileId: string, etag: string): void;
}

export type ConflictChoice = "cancel" | "keep-mine" | "use-theirs" | "save-copy";

export interface ConflictUi {
  ask(fileId: string, name: string): Promise<ConflictChoice>;
  // Replaces the tab's document with the server's bytes (new history, not dirty).
  reloadTab(fileId: string, bytes: Uint8Array): Promise<void>;
  saveCopy(fileId: string): Promise<void>;
  notice(text: string): void;
  warn(text: string): void;
}

export interface OpenUi {
  knownAccountId(): string | undefined;
  openCloudTab(tab: { fileId: string; name: string; path: string; bytes: Uint8Array; etag: string }): Promise<void>;
  openLocal(path: string): Promise<void>;
  warn(text: string): void;
  refresh(): void;
}

export interface RegistryEntry {
  accountId: string;
  cachePath: string;
  etag: string;
}

export type Log = (message: string, error?: unknown) => void;

export interface StowboxSyncDeps {
  client: StowboxClient;
  files: MarkerFiles;
  cache: VaultCache;
  tabs: CloudTabs;
  conflict: ConflictUi;
  log?: Log;
  timers?: SyncTimers;
  // The digest of a version's bytes (versionDigest unless a test gives one).
  digest?: (bytes: Uint8Array) => Promise<string>;
}

export class NoPendingVaultUploadError extends Error {
  constructor(fileId: string) {
    super(`no pending Stowbox upload found for file ${fileId} (no open tab, no pending-marker registry entry)`);
    this.name = "NoPendingVaultUploadError";
  }
}

export class VaultUploadError extends Error {
  readonly conflict: boolean;
  readonly offline: boolean;
  constructor(message: string, flags: { conflict?: boolean; offline?: boolean }) {
    super(message);
    this.name = "VaultUploadError";
    this.conflict = flags.conflict === true;
    this.offline = flags.offline === true;
  }
}

export type RemoteState = { kind: "etag"; etag: string } | { kind: "missing" } | { kind: "unreachable" };

export type OpenDecision =
  | { action: "download" }
  | { action: "open-local-conflict"; etag?: string }
  | { action: "open-local-orphaned" }
  | { action: "open-local"; retry: "offline" | "immediate" };

// What to do with a cloud file that has a pending marker, in this order.
export function decideVaultOpen(cachedExists: boolean, marker: MarkerReading, remote: RemoteState): OpenDecision {
  if (!cachedExists) return { action: "download" };
  if (marker.status !== "ok") return { action: "open-local-conflict" };
  if (remote.kind === "missing") return { action: "open-local-orphaned" };
  if (remote.kind === "unreachable") return { action: "open-local", retry: "offline" };
  if (remote.etag === marker.marker.etag) return { action: "open-local", retry: "immediate" };
  return { action: "open-local-conflict", etag: marker.marker.etag };
}

export const MAX_KEEP_MINE_ATTEMPTS = 3;

// Whether an etag can go into the If-Match header as it is: printable ASCII,
// no blank at either end (fetch refuses anything else before sending).
export function carriesInHeader(etag: string): boolean {
  return /^(?:[\x21-\x7e](?:[\x20-\x7e]*[\x21-\x7e])?)?$/.test(etag);
}

// Why an upload waits on an etag no request can carry.
export function unsendableEtagText(name: string, etag: string): string {
  return `Stowbox gave "${name}" a version tag no request can carry (${JSON.stringify(etag)}); it uploads once Stowbox answers with another.`;
}
export const OFFLINE_AFTER_RESTART = "Offline — Stowbox will sync once this Mac reconnects.";
export const CONFLICT_UNCONFIRMED = "Couldn't confirm this document's Stowbox sync status after a restart.";
export const CONFLICT_CHANGED_OFFLINE = "This document changed in Stowbox while this Mac was offline.";

export const SYNC_PENDING_CLOSE = Object.freeze({
  title: "Stowbox Sync Pending",
  message: "Your changes are saved on this Mac but haven't reached Stowbox yet.",
  confirm: "Close Anyway",
  cancel: "Cancel",
});

// A tab in one of these states asks (SYNC_PENDING_CLOSE) before it closes.
export function syncBlocksClose(state: SyncState): boolean {
  return state.kind === "uploading" || state.kind === "queued" || state.kind === "conflict";
}

export class StowboxSync {
  readonly engine: SyncEngine;
  readonly registry = new Map<string, RegistryEntry>();
  readonly pendingBytes = new Map<string, Uint8Array>();
  private readonly accounts = new Map<string, string>();
  private readonly markerOps = new Map<string, Promise<void>>();
  private readonly listeners = new Set<(fileId: string, state: SyncState) => void>();
  private readonly conflictsAsked = new Set<string>();
  private readonly savedDuringResolve = new Set<string>();
  // Files whose save is replacing the cached copy (its marker written
  // first), until the shell reports it.
  private readonly savesUnderWay = new Set<string>();
  // Files whose cached copy holds bytes the server may not have.
  private readonly unsent = new Set<string>();
  // Per file, the digests of the versions this machine knows as its own
  // over the etag its uploads build on: the version that etag stands for
  // and every upload sent since (kept in the marker too).
  private readonly known = new Map<string, string[]>();
  // Files already told about an etag no request can carry.
  private readonly unsendableTold = new Set<string>();
  private conflictQueue: Promise<void> = Promise.resolve();
  // The account is signed out: nothing is sent and no question asked.
  private suspended = false;
  private readonly timers: SyncTimers;
  private readonly log: Log;
  private readonly digestOf: (bytes: Uint8Array) => Promise<string>;

  constructor(private readonly deps: StowboxSyncDeps) {
    this.timers = deps.timers ?? realTimers;
    this.log = deps.log ?? ((message, error) => console.error(message, error));
    this.digestOf = deps.digest ?? versionDigest;
    this.engine = new SyncEngine({
      upload: (fileId) => this.upload(fileId),
      onState: (fileId, state, report) => this.stateChanged(fileId, state, report),
      timers: this.timers,
    });
  }

  subscribe(listener: (fileId: string, state: SyncState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  state(fileId: string): SyncState {
    return this.engine.state(fileId);
  }

  // The account a file was opened under.
  accountOf(fileId: string): string | undefined {
    return this.accounts.get(fileId);
  }

  // The shell's write of a cloud tab's save over its cached copy. The marker
  // goes first, so that at every instant the cache holds the old bytes or the
  // new bytes with their marker (an upload landing meanwhile leaves it); a
  // failure to write it fails the save. A failed write drops a marker that
  // nothing else needs.
  async writeCachedCopy(fileId: string, accountId: string, tab: CloudTabView, write: () => Promise<void>): Promise<void> {
    this.accounts.set(fileId, accountId);
    this.savesUnderWay.add(fileId);
    try {
      await this.queueMarker(fileId, () => this.storeMarker(accountId, fileId, tab.etag));
      await write();
    } catch (e) {
      this.savesUnderWay.delete(fileId);
      if (!this.unsent.has(fileId)) {
        void this.queueMarker(fileId, () => this.deps.cache.remove(accountId, fileId, "pending"));
      }
      throw e;
    }
  }

  // The shell saved a cloud tab locally.
  afterLocalSave(fileId: string, accountId: string, tab: CloudTabView, bytes: Uint8Array): void {
    this.pendingBytes.set(fileId, bytes);
    const entry: RegistryEntry = { accountId, cachePath: tab.path, etag: tab.etag };
    this.registry.set(fileId, entry);
    this.accounts.set(fileId, accountId);
    this.unsent.add(fileId);
    // On disk before the upload leaves (normally written before the save).
    if (!this.savesUnderWay.delete(fileId)) this.queueMarker(fileId, () => this.storeMarker(accountId, fileId, entry.etag));
    if (this.engine.state(fileId).kind === "conflict") this.requestConflict(fileId);
    else this.engine.notify({ type: "save-succeeded-locally", fileId });
  }

  // Opens a file from the Stowbox list, resuming a pending upload when its
  // marker is there.
  async openVaultFile(file: CloudFile, ui: OpenUi): Promise<void> {
    const failed = () => ui.warn(`Couldn't open "${file.name}". Try again.`);
    let accountId = ui.knownAccountId();
    if (accountId === undefined) {
      try {
        accountId = (await this.deps.client.getQuota()).accountId;
      } catch (e) {
        this.log("getVaultQuota failed while opening a vault file", e);
        failed();
        return;
      }
    }
    try {
      const cachePath = await this.deps.cache.contentPath(accountId, file.id);
      this.accounts.set(file.id, accountId);
      const marker = await readMarker(this.deps.files, cachePath);
      if (marker.status === "corrupt") {
        this.log(`vault pending marker for ${file.id} is corrupt/unreadable — treating as an unresolved conflict`);
      }
      if (marker.status !== "none") {
        const cachedExists = await this.deps.files.exists(cachePath);
        const remote: RemoteState = cachedExists ? await this.remoteState(file.id) : { kind: "missing" };
        const decision = decideVaultOpen(cachedExists, marker, remote);
        if (decision.action !== "download") {
          await this.openLocal(file, accountId, cachePath, marker, decision, ui);
          return;
        }
        await this.forget(file.id, accountId);
      }
      const { bytes, pageCount } = await this.deps.client.download(file.id);
      await this.deps.cache.store(accountId, file.id, "content", bytes, pageCount);
      await ui.openCloudTab({ fileId: file.id, name: file.name, path: cachePath, bytes, etag: file.etag });
      this.registry.set(file.id, { accountId, cachePath, etag: file.etag });
      await this.knowOnly(file.id, bytes);
    } catch (e) {
      if (serviceErrorKind(e) === "unavailable") {
        ui.warn("That document was deleted from Stowbox.");
        ui.refresh();
        return;
      }
      this.log("open vault file failed", e);
      failed();
    }
  }

  // Asks the user how to settle a conflict; one request at a time.
  resolveVaultConflict(fileId: string): Promise<void> {
    const run = this.conflictQueue.then(() => this.resolveNow(fileId));
    this.conflictQueue = run.catch(() => undefined);
    return run;
  }

  // Forgets a deleted file's pending state and removes its cached copy and marker.
  async forgetDeleted(fileId: string, accountId: string): Promise<void> {
    await this.deps.cache.remove(accountId, fileId, "content").catch((e: unknown) => this.log("removeVaultCacheFile failed", e));
    await this.deps.cache
      .remove(accountId, fileId, "pending")
      .catch((e: unknown) => this.log("removeVaultCacheFile (pending) failed", e));
    this.registry.delete(fileId);
  }

  // The window gained focus.
  retryPending(): void {
    this.engine.retryPending();
  }

  // The account signed out: its saves wait, marked on disk, sending nothing.
  suspend(): void {
    this.suspended = true;
    this.engine.hold();
  }

  // The account signed in again: what waited goes out, and a conflict set
  // aside is asked about again.
  resume(): void {
    this.suspended = false;
    this.engine.release();
    for (const fileId of this.engine.pending()) if (this.engine.state(fileId).kind === "conflict") this.requestConflict(fileId);
  }

  dispose(): void {
    this.engine.dispose();
    this.listeners.clear();
  }

  private async upload(fileId: string): Promise<string | undefined> {
    await this.markerOps.get(fileId);
    const tab = this.deps.tabs.find(fileId);
    const pending = this.pendingBytes.get(fileId);
    const entry = this.registry.get(fileId);
    let bytes: Uint8Array;
    let etag: string;
    if (tab && pending) {
      bytes = pending;
      etag = tab.etag;
    } else if (entry) {
      bytes = await this.deps.files.read(entry.cachePath);
      etag = entry.etag;
    } else {
      throw new NoPendingVaultUploadError(fileId);
    }
    const digest = await this.know(fileId, bytes);
    let landed: string;
    try {
      if (!carriesInHeader(etag)) etag = await this.sendableBase(fileId, etag, tab?.name ?? fileId);
      // Known before it leaves: a crash from here on still tells it apart on the server.
      const base = this.registry.get(fileId);
      if (base) await this.queueMarker(fileId, () => this.storeMarker(base.accountId, fileId, base.etag)).catch(() => undefined);
      landed = await this.put(fileId, bytes, etag, digest);
    } catch (e) {
      if (e instanceof VaultUploadError) throw e;
      if (serviceErrorKind(e) === "network") throw new VaultUploadError("Stowbox upload offline", { offline: true });
      throw e;
    }
    this.unsendableTold.delete(fileId);
    this.deps.tabs.setEtag(fileId, landed);
    this.known.set(fileId, digest === null ? [] : [digest]);
    const current = this.registry.get(fileId);
    if (current !== entry || this.pendingBytes.get(fileId) !== pending) {
      // Saved again meanwhile: the newer bytes now build on the landed etag.
      if (current) this.registry.set(fileId, { ...current, etag: landed });
    } else {
      this.registry.delete(fileId);
    }
    return landed;
  }

  // Sends the bytes over the etag. A 412 while the server holds a version of
  // this machine's own (an upload whose answer was lost) is no conflict:
  // those very bytes landed, or these go over that version.
  private async put(fileId: string, bytes: Uint8Array, etag: string, digest: string | null): Promise<string> {
    for (let attempt = 0; ; attempt++) {
      try {
        return (await this.deps.client.replaceContent(fileId, bytes, etag)).etag;
      } catch (e) {
        if (!isVaultConflict(e)) throw e;
        const version = attempt === 0 ? await this.serverVersion(fileId).catch((c: unknown) => this.unknownVersion(c)) : null;
        if (!version || !this.isKnown(fileId, version.digest)) {
          this.requestConflict(fileId);
          throw new VaultUploadError("Stowbox upload conflict", { conflict: true });
        }
        if (version.digest === digest) return version.etag;
        this.rebase(fileId, version.etag);
        etag = version.etag;
      }
    }
  }

  // The etag to send in place of one no header can carry: the server's,
  // when it still holds a version of this machine's own and names it so that
  // it can be sent. Throws why not: a conflict, offline, or the reason shown.
  private async sendableBase(fileId: string, etag: string, name: string): Promise<string> {
    const version = await this.serverVersion(fileId);
    if (version && !this.isKnown(fileId, version.digest)) {
      this.requestConflict(fileId);
      throw new VaultUploadError("Stowbox upload conflict", { conflict: true });
    }
    if (version && carriesInHeader(version.etag)) {
      this.rebase(fileId, version.etag);
      return version.etag;
    }
    const reason = unsendableEtagText(name, version?.etag ?? etag);
    if (!this.unsendableTold.has(fileId)) this.deps.conflict.warn(reason);
    this.unsendableTold.add(fileId);
    throw new VaultUploadError(reason, {});
  }

  // The uploads of a file now build on another etag.
  private rebase(fileId: string, etag: string): void {
    this.deps.tabs.setEtag(fileId, etag);
    const entry = this.registry.get(fileId);
    if (entry) this.registry.set(fileId, { ...entry, etag });
  }

  private isKnown(fileId: string, digest: string): boolean {
    return (this.known.get(fileId) ?? []).includes(digest);
  }

  // Adds the version of these bytes to the file's known ones; its digest
  // (null when it cannot be made: nothing is then recognised).
  private async know(fileId: string, bytes: Uint8Array): Promise<string | null> {
    let digest: string;
    try {
      digest = await this.digestOf(bytes);
    } catch (e) {
      this.log("digest of a Stowbox upload failed", e);
      return null;
    }
    const list = this.known.get(fileId) ?? [];
    if (!list.includes(digest)) this.known.set(fileId, [...list, digest]);
    return digest;
  }

  // The file's etag now stands for these bytes, and nothing else is its own.
  private async knowOnly(fileId: string, bytes: Uint8Array): Promise<void> {
    this.known.delete(fileId);
    await this.know(fileId, bytes);
  }

  private stateChanged(fileId: string, state: SyncState, report: SyncReport): void {
    this.reconcilePendingMarker(fileId, state, report);
    for (const l of this.listeners) l(fileId, state);
  }

  private reconcilePendingMarker(fileId: string, state: SyncState, report: SyncReport): void {
    const entry = this.registry.get(fileId);
    if (state.kind === "synced") {
      const accountId = this.accounts.get(fileId);
      const followUp = report.followUp || this.savedDuringResolve.delete(fileId);
      // A newer save waits for its upload: its marker now builds on the new etag.
      if (followUp && entry) this.queueMarker(fileId, () => this.storeMarker(entry.accountId, fileId, entry.etag));
      if (followUp) return;
      if (this.savesUnderWay.has(fileId)) {
        // The save being written keeps its marker, now on the landed etag.
        if (accountId !== undefined) this.queueMarker(fileId, () => this.storeMarker(accountId, fileId, state.etag));
        return;
      }
      this.unsent.delete(fileId);
      if (accountId === undefined) return;
      this.queueMarker(fileId, () => this.deps.cache.remove(accountId, fileId, "pending"));
      return;
    }
    if (!entry) return;
    this.queueMarker(fileId, () => this.storeMarker(entry.accountId, fileId, entry.etag));
  }

  private storeMarker(accountId: string, fileId: string, etag: string): Promise<void> {
    const known = this.known.get(fileId) ?? [];
    return this.deps.cache.store(accountId, fileId, "pending", markerBytes({ etag, savedAt: this.timers.now(), known }));
  }

  // Marker writes and removals of one file happen in the order asked; a
  // failure is logged, and the returned promise carries it to a caller
  // that waits.
  private queueMarker(fileId: string, op: () => Promise<void>): Promise<void> {
    const prev = this.markerOps.get(fileId) ?? Promise.resolve();
    const run = prev.then(op);
    this.markerOps.set(
      fileId,
      run.catch((e: unknown) => this.log("reconcilePendingMarker failed", e)),
    );
    return run;
  }

  // The version the server holds: its etag and the digest of its bytes (the
  // etag read again after the content, so both belong to one version); null
  // when it changed meanwhile. Throws as the requests throw.
  private async serverVersion(fileId: string): Promise<{ etag: string; digest: string } | null> {
    const remote = await this.deps.client.download(fileId);
    const digest = await this.digestOf(remote.bytes);
    const again = await this.deps.client.getMetadata(fileId);
    return again.etag === remote.etag ? { etag: remote.etag, digest } : null;
  }

  private unknownVersion(e: unknown): null {
    this.log("comparing with the Stowbox copy failed", e);
    return null;
  }

  private async remoteState(fileId: string): Promise<RemoteState> {
    try {
      return { kind: "etag", etag: (await this.deps.client.getMetadata(fileId)).etag };
    } catch (e) {
      const kind = serviceErrorKind(e);
      if (kind === "unavailable") return { kind: "missing" };
      if (kind === "network") return { kind: "unreachable" };
      throw e;
    }
  }

  private async forget(fileId: string, accountId: string): Promise<void> {
    this.registry.delete(fileId);
    await this.deps.cache.remove(accountId, fileId, "pending").catch((e: unknown) => this.log("reconcilePendingMarker failed", e));
  }

  private async openLocal(
    file: CloudFile,
    accountId: string,
    cachePath: string,
    marker: MarkerReading,
    decision: Exclude<OpenDecision, { action: "download" }>,
    ui: OpenUi,
  ): Promise<void> {
    if (decision.action === "open-local-orphaned") {
      await this.forget(file.id, accountId);
      ui.warn("That document was deleted from Stowbox — your local copy is still open.");
      await ui.openLocal(cachePath);
      return;
    }
    const bytes = await this.deps.files.read(cachePath);
    this.known.set(file.id, marker.status === "ok" ? [...(marker.marker.known ?? [])] : []);
    const digest = await this.know(file.id, bytes);
    if (decision.action === "open-local-conflict") {
      const version = await this.serverVersion(file.id).catch((e: unknown) => this.unknownVersion(e));
      if (version && version.digest === digest) {
        // The save reached the server before the program stopped: nothing to settle.
        await this.forget(file.id, accountId);
        await ui.openCloudTab({ fileId: file.id, name: file.name, path: cachePath, bytes, etag: version.etag });
        this.registry.set(file.id, { accountId, cachePath, etag: version.etag });
        this.known.set(file.id, [version.digest]);
        this.engine.notify({ type: "conflict-resolved", fileId: file.id, etag: version.etag });
        return;
      }
      if (version && this.isKnown(file.id, version.digest)) {
        // An earlier upload of this machine's landed, its answer lost: the
        // latest save goes over it.
        await this.openPending(file, accountId, cachePath, bytes, version.etag, ui);
        const fileId = file.id;
        this.timers.setTimeout(() => this.engine.notify({ type: "save-succeeded-locally", fileId }), 0);
        return;
      }
    }
    const etag = marker.status === "ok" ? marker.marker.etag : "";
    await this.openPending(file, accountId, cachePath, bytes, etag, ui);
    const fileId = file.id;
    if (decision.action === "open-local" && decision.retry === "immediate") {
      this.timers.setTimeout(() => this.engine.notify({ type: "save-succeeded-locally", fileId }), 0);
    } else if (decision.action === "open-local") {
      this.engine.notify({ type: "upload-failed", fileId, error: { conflict: false, offline: true, message: OFFLINE_AFTER_RESTART } });
    } else {
      const message = decision.etag === undefined ? CONFLICT_UNCONFIRMED : CONFLICT_CHANGED_OFFLINE;
      this.engine.notify({ type: "upload-failed", fileId, error: { conflict: true, offline: false, message } });
      this.requestConflict(fileId);
    }
  }

  // Opens the cached copy whose bytes the server may not have, its uploads
  // building on the etag.
  private async openPending(file: CloudFile, accountId: string, cachePath: string, bytes: Uint8Array, etag: string, ui: OpenUi): Promise<void> {
    await ui.openCloudTab({ fileId: file.id, name: file.name, path: cachePath, bytes, etag });
    this.registry.set(file.id, { accountId, cachePath, etag });
    this.pendingBytes.set(file.id, bytes);
    this.unsent.add(file.id);
  }

  // Opens the conflict dialog once the failing upload has settled; a file
  // already waiting for the dialog is not asked twice.
  private requestConflict(fileId: string): void {
    if (this.suspended || this.conflictsAsked.has(fileId)) return;
    this.conflictsAsked.add(fileId);
    this.timers.setTimeout(() => {
      void this.resolveVaultConflict(fileId).finally(() => this.conflictsAsked.delete(fileId));
    }, 0);
  }

  private async resolveNow(fileId: string): Promise<void> {
    const { client, conflict, tabs } = this.deps;
    const name = tabs.find(fileId)?.name ?? fileId;
    try {
      for (let keepMineTries = 0; ; ) {
        const choice = await conflict.ask(fileId, name);
        if (choice === "cancel") return;
        if (choice === "save-copy") {
          await conflict.saveCopy(fileId);
          return;
        }
        if (choice === "use-theirs") {
          const { bytes, etag, pageCount } = await client.download(fileId);
          const accountId = this.registry.get(fileId)?.accountId ?? this.accounts.get(fileId);
          if (accountId !== undefined) await this.deps.cache.store(accountId, fileId, "content", bytes, pageCount);
          await conflict.reloadTab(fileId, bytes);
          this.resolved(fileId, etag);
          await this.knowOnly(fileId, bytes);
          conflict.notice(`Updated "${name}" from Stowbox.`);
          return;
        }
        keepMineTries++;
        const meta = await client.getMetadata(fileId);
        const bytes = this.pendingBytes.get(fileId);
        if (!bytes) throw new Error("vault conflict: no pending local bytes to re-upload");
        if (!carriesInHeader(meta.etag)) throw new Error(unsendableEtagText(name, meta.etag));
        try {
          const answer = await client.replaceContent(fileId, bytes, meta.etag);
          await this.knowOnly(fileId, bytes);
          this.resolved(fileId, answer.etag, bytes);
          conflict.notice(`Kept your version of "${name}".`);
          return;
        } catch (e) {
          if (isVaultConflict(e) && keepMineTries < MAX_KEEP_MINE_ATTEMPTS) continue;
          throw e;
        }
      }
    } catch (e) {
      this.log("resolveVaultConflict failed", e);
      conflict.warn(`Couldn't resolve the Stowbox conflict for "${name}". Try again.`);
    }
  }

  // `sent` is what Keep mine uploaded: a save made meanwhile follows it up.
  private resolved(fileId: string, etag: string, sent?: Uint8Array): void {
    this.deps.tabs.setEtag(fileId, etag);
    const newer = sent !== undefined && this.pendingBytes.get(fileId) !== sent;
    const entry = this.registry.get(fileId);
    if (newer && entry) {
      this.registry.set(fileId, { ...entry, etag });
      this.savedDuringResolve.add(fileId);
    } else {
      this.registry.delete(fileId);
    }
    this.engine.notify({ type: "conflict-resolved", fileId, etag });
    if (newer) this.engine.notify({ type: "save-succeeded-locally", fileId });
  }
}
