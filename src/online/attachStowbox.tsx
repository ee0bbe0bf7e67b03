// Stowbox in the window: the Home section's state and panel, opening cloud
// files into tabs, the upload after each save of a cloud tab, the conflict
// dialog, the close guard, and the two commands that copy a document into
// Stowbox.

import { useSyncExternalStore, type ReactNode } from "react";
import * as client from "../bridge/client";
import { online } from "../bridge/online";
import { dialogs, PDF_FILTER } from "../bridge/shell";
import type { AppController } from "../controller/controller";
import type { DialogRequest, Pending } from "../controller/dialogRequest";
import type { RecentEntry } from "../controller/hooks";
import type { DocumentTab } from "../controller/tabs";
import type { AccountSession } from "./account";
import { isSignedIn } from "./account";
import { ConflictDialog } from "./ConflictDialog";
import { OTHER_ACCOUNT, ownedPort, ownerOfPath, ownerOfTab, type AccountBinding } from "./ownership";
import { hostMarkerFiles } from "./pendingMarker";
import type { ServicePort } from "./servicePort";
import {
  deleteQuestion,
  deleteVaultFile,
  REFRESH_FAILED,
  moveToStowbox,
  refreshProblem,
  refreshVault,
  renameVaultFile,
  saveToStowbox,
  stowboxGate,
  uploadNewVaultFile,
  type VaultNotices,
} from "./stowboxActions";
import { StowboxClient, VAULT_FILES_PATH, type CloudFile, type VaultQuota } from "./stowboxClient";
import { StowboxPanel, type StowboxPanelProps } from "./StowboxPanel";
import { StowboxSync, SYNC_PENDING_CLOSE, syncBlocksClose, type ConflictChoice, type OpenUi } from "./stowboxSync";
import type { SyncTimers } from "./syncEngine";
import { SYNCED_UNKNOWN } from "./syncState";

export const CONFLICT_SLOT = "stowboxConflict";

export type StowboxState = Pick<
  StowboxPanelProps,
  "signedIn" | "capability" | "files" | "quota" | "refreshing" | "storageFull" | "problem"
> & {
  // Bumped when a file's sync state changes, so the chips re-render.
  syncVersion: number;
};

export interface StowboxDeps {
  port: ServicePort;
  probeCapability(path: string): Promise<boolean>;
  // The probe that throws when its answer is inconclusive.
  checkCapability(path: string): Promise<boolean>;
  session(): AccountSession;
  signIn(): void;
  revalidate(): void;
  openPricing(): void;
  // The signed-in account and its token: every request goes out with the
  // token of the account its document belongs to, or not at all.
  binding: AccountBinding;
  // The keychain's token, read once when an account signs in.
  readToken(): Promise<string | null>;
  timers?: SyncTimers;
}

const INITIAL: StowboxState = { signedIn: false, capability: undefined, files: [], refreshing: false, storageFull: false, syncVersion: 0 };

export function attachStowbox(controller: AppController, deps: StowboxDeps) {
  const slice = controller.slice<StowboxState>("stowbox", INITIAL);
  const log = (message: string, detail?: unknown) => controller.log(message, detail);
  const binding = deps.binding;
  // The list, the quota and new uploads: the signed-in account's.
  const vault = new StowboxClient(ownedPort(deps.port, binding, () => null));
  const probe = () => deps.probeCapability(VAULT_FILES_PATH);
  const conflictSlot = controller.dialogSlot<{ fileId: string; name: string; accountId: string }, ConflictChoice>(CONFLICT_SLOT);
  const notice = (message: string) => controller.showNotice({ tone: "info", message });
  const warn = (message: string) => controller.showNotice({ tone: "warning", message });
  const bump = () => slice.set({ syncVersion: slice.state.syncVersion + 1 });

  // The open tab of an account's cloud file.
  const cloudTab = (accountId: string, fileId: string): DocumentTab | undefined =>
    controller.tabsState.tabs.find((t) => t.vault?.fileId === fileId && t.vault.accountId === accountId);
  const files = hostMarkerFiles({
    pathExists: (path) => client.pathExists(path),
    readDocumentBytes: (path) => client.readDocumentBytes(path),
  });

  // One sync per account, holding only that account's tabs, cached copies
  // and pending uploads, and sending only with that account's token; an
  // account that is not signed in sends nothing.
  const syncs = new Map<string, StowboxSync>();
  function syncFor(accountId: string): StowboxSync {
    const known = syncs.get(accountId);
    if (known) return known;
    const sync = new StowboxSync({
      client: new StowboxClient(ownedPort(deps.port, binding, () => accountId)),
      files,
      cache: {
        contentPath: (account, fileId) => online.vaultCachePath(account, fileId),
        store: (account, fileId, kind, bytes, pageCount) => online.storeVaultFile(account, fileId, kind, bytes, pageCount),
        remove: (account, fileId, kind) => online.removeVaultCacheFile(account, fileId, kind),
      },
      tabs: {
        find(fileId) {
          const t = cloudTab(accountId, fileId);
          return t?.vault && t.path !== null ? { name: t.name, path: t.path, etag: t.vault.etag } : undefined;
        },
        setEtag(fileId, etag) {
          const t = cloudTab(accountId, fileId);
          if (t?.vault) controller.updateTab(t.docId, { vault: { ...t.vault, etag } });
        },
      },
      conflict: {
        ask: async (fileId, name) => (await conflictSlot.request({ fileId, name, accountId })) ?? "cancel",
        reloadTab: async (fileId, bytes) => {
          const t = cloudTab(accountId, fileId);
          // Documents are edited decrypted: a protected copy opens with the tab's password.
          if (t) await controller.reloadTabFromBytes(t.docId, await client.decryptDocumentBytes(bytes, t.password ?? ""));
        },
        saveCopy: async (fileId) => {
          const t = cloudTab(accountId, fileId);
          if (t) await controller.saveAsTab(t.docId, t, null, false);
        },
        notice,
        warn,
      },
      log,
      timers: deps.timers,
    });
    sync.subscribe(bump);
    if (binding.current() !== accountId) sync.suspend();
    syncs.set(accountId, sync);
    return sync;
  }
  // The signed-in account's sync (the list's chips, opening, deleting).
  const boundSync = (): StowboxSync | undefined => {
    const accountId = binding.current();
    return accountId === null ? undefined : syncFor(accountId);
  };

  // An account signing out sets its tabs and uploads aside: the tabs stay
  // open here, no longer linked, and their saves wait on disk; the same
  // account signing in again takes them up where they were.
  const linkTabs = (accountId: string, linked: boolean): number => {
    let n = 0;
    for (const t of controller.tabsState.tabs) {
      if (t.vault?.accountId !== accountId || !t.vault.unlinked === linked) continue;
      controller.updateTab(t.docId, { vault: { fileId: t.vault.fileId, etag: t.vault.etag, accountId, ...(linked ? {} : { unlinked: true }) } });
      n++;
    }
    return n;
  };
  binding.onChange((now, before) => {
    if (before !== null) {
      // A question about that account's document waits for its sign-in.
      if (conflictSlot.current?.accountId === before) conflictSlot.cancel();
      syncs.get(before)?.suspend();
      const left = linkTabs(before, false);
      if (left > 0) notice(unlinkedNotice(left));
    }
    if (now !== null) {
      linkTabs(now, true);
      syncs.get(now)?.resume();
    }
    bump();
  });

  const ui: VaultNotices = {
    notice,
    warn,
    setStorageFull: (storageFull) => slice.set({ storageFull }),
    refresh: () => refresh(),
  };

  // A probe that failed for another reason than the feature's absence (a
  // time-out, the network) leaves the list with its problem and Refresh,
  // which probes again.
  let unprobed = false;
  const probeFailed = (e: unknown) => {
    log("probeVaultCapability failed", e);
    unprobed = true;
    slice.set({ capability: true, problem: { kind: "failed", message: REFRESH_FAILED } });
  };

  // False when the list is not to be loaded (no feature, or the probe failed again).
  async function reprobe(): Promise<boolean> {
    try {
      const capability = await deps.checkCapability(VAULT_FILES_PATH);
      unprobed = false;
      if (!capability) slice.set({ capability: false, problem: undefined });
      return capability;
    } catch (e) {
      probeFailed(e);
      return false;
    }
  }

  async function refresh(): Promise<void> {
    if (slice.state.refreshing) return;
    slice.set({ refreshing: true });
    if ((unprobed && !(await reprobe())) || !(await bindAccount())) {
      slice.set({ refreshing: false });
      return;
    }
    const answer = await refreshVault(vault);
    if (answer.kind === "ok") slice.set({ files: answer.files, quota: answer.quota, problem: undefined });
    else if (answer.kind === "capability-off") slice.set({ capability: false, problem: undefined });
    else slice.set({ problem: { kind: answer.kind, message: answer.message } });
    slice.set({ refreshing: false });
    if (answer.kind === "expired") deps.revalidate();
  }

  // The capability is probed at each change of the session's status; the
  // list is loaded once it is known to be there.
  let lastStatus: string | null = null;
  let sessionGeneration = 0;
  async function sessionChanged(session: AccountSession): Promise<void> {
    if (session.status === lastStatus) return;
    lastStatus = session.status;
    const generation = ++sessionGeneration;
    unprobed = false;
    const signedIn = isSignedIn(session);
    // A new sign-in binds its own account once it is known.
    binding.unbind();
    slice.set({ signedIn, problem: undefined, capability: undefined, files: [], quota: undefined });
    if (!signedIn) return;
    let capability: boolean;
    try {
      capability = await deps.checkCapability(VAULT_FILES_PATH);
    } catch (e) {
      if (lastStatus === session.status) probeFailed(e);
      return;
    }
    if (generation !== sessionGeneration) return;
    slice.set({ capability });
    if (capability && (await bindAccount(generation))) await refresh();
  }

  // Binds the signed-in account: the keychain's token, read once, and the
  // account its quota names. False when that could not be learnt (the
  // list shows why; Refresh tries again).
  async function bindAccount(generation = sessionGeneration): Promise<boolean> {
    if (binding.current() !== null) return true;
    try {
      const token = await deps.readToken();
      if (!token) throw new Error("no access token is stored");
      const quota = await new StowboxClient({
        docFetch: (path, options) => deps.port.docFetch(path, { ...options, bearer: token }),
        docFetchBytes: (path, options) => deps.port.docFetchBytes(path, { ...options, bearer: token }),
      }).getQuota();
      if (generation !== sessionGeneration) return false;
      binding.bind(quota.accountId, token);
      slice.set({ quota });
      return true;
    } catch (e) {
      if (generation !== sessionGeneration) return false;
      log("binding the Stowbox account failed", e);
      const answer = refreshProblem(e);
      if (answer.kind === "capability-off") slice.set({ capability: false, problem: undefined });
      else slice.set({ problem: { kind: answer.kind, message: answer.message } });
      if (answer.kind === "expired") deps.revalidate();
      return false;
    }
  }

  // An account signs out: nothing of its own goes out from here on.
  function signingOut(): void {
    binding.unbind();
  }

  const openUi = (accountId: string): OpenUi => ({
    knownAccountId: () => accountId,
    async openCloudTab({ fileId, name, path, bytes, etag }) {
      const docId = await controller.openBytesTab(bytes, name, { rethrow: true });
      if (docId === undefined) return;
      controller.updateTab(docId, { path, dirty: false, vault: { fileId, etag, accountId } });
    },
    openLocal: (path) => controller.onOpenPath(path),
    warn,
    refresh: () => void refresh(),
  });

  // An already-open cloud file switches to its tab.
  function open(file: CloudFile): void {
    const accountId = binding.current();
    if (accountId === null) return;
    const tab = cloudTab(accountId, file.id);
    if (tab) void controller.activateTab(tab.docId);
    else void syncFor(accountId).openVaultFile(file, openUi(accountId));
  }

  async function remove(file: CloudFile): Promise<void> {
    const q = deleteQuestion(file.name);
    let answer: string | null = null;
    try {
      answer = await dialogs.message(q.message, { title: q.title, kind: "warning", buttons: ["Delete", "Cancel"] });
    } catch (e) {
      log("message box failed", e);
    }
    const sync = boundSync();
    if (answer !== "Delete" || !sync) return;
    await deleteVaultFile(vault, sync, file, binding.current() ?? undefined, ui, log);
  }

  async function upload(): Promise<void> {
    let picked: string | string[] | null;
    try {
      picked = await dialogs.open({ multiple: false, filters: [PDF_FILTER] });
    } catch (e) {
      log("open dialog failed", e);
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (path) await uploadNewVaultFile(vault, path, (p) => client.readDocumentBytes(p), ui, log);
  }

  // Closed gate: its notice, and false.
  async function gateOpen(): Promise<boolean> {
    const closed = await stowboxGate(isSignedIn(deps.session()), probe, log);
    if (closed) notice(closed);
    return closed === null;
  }

  // A save of a cloud tab is its account's, whoever is signed in: the
  // marker and the cached copy are written, the upload waits for it.
  const pendingState = (tab: DocumentTab) => (tab.vault ? syncFor(tab.vault.accountId).state(tab.vault.fileId) : undefined);
  controller.plug({
    cloud: {
      async writeCachedCopy(tab, write) {
        if (!tab.vault || tab.path === null) return write();
        const { fileId, accountId, etag } = tab.vault;
        await syncFor(accountId).writeCachedCopy(fileId, accountId, { name: tab.name, path: tab.path, etag }, write);
      },
      uploadAfterSave(tab, bytes) {
        if (!tab.vault || tab.path === null) return;
        const { fileId, accountId, etag } = tab.vault;
        syncFor(accountId).afterLocalSave(fileId, accountId, { name: tab.name, path: tab.path, etag }, bytes);
      },
      syncPending: (tab) => {
        const state = pendingState(tab);
        return !!state && syncBlocksClose(state);
      },
      async pendingUploadQuestion(tab) {
        const state = pendingState(tab);
        if (!state || !syncBlocksClose(state)) return "close";
        try {
          const answer = await dialogs.message(SYNC_PENDING_CLOSE.message, {
            title: SYNC_PENDING_CLOSE.title,
            kind: "warning",
            buttons: [SYNC_PENDING_CLOSE.confirm, SYNC_PENDING_CLOSE.cancel],
          });
          return answer === SYNC_PENDING_CLOSE.confirm ? "close" : "cancel";
        } catch (e) {
          log("message box failed", e);
          return "cancel";
        }
      },
    },
  });
  // Only the signed-in account's uploads are retried.
  const onFocus = () => boundSync()?.retryPending();
  window.addEventListener("focus", onFocus);

  function Panel({ onSignIn }: { onSignIn(): void }) {
    useSyncExternalStore(controller.subscribe, controller.getSnapshot);
    const s = slice.state;
    return (
      <StowboxPanel
        signedIn={s.signedIn}
        capability={s.capability}
        files={s.files}
        quota={s.quota}
        refreshing={s.refreshing}
        storageFull={s.storageFull}
        problem={s.problem}
        syncState={(id) => boundSync()?.state(id) ?? SYNCED_UNKNOWN}
        onSignIn={onSignIn}
        onRefresh={() => void refresh()}
        onUpload={() => void upload()}
        onOpen={open}
        onRename={(f, name) => void renameVaultFile(vault, f, name, ui, log)}
        onDelete={(f) => void remove(f)}
        onResolveConflict={(f) => void boundSync()?.resolveVaultConflict(f.id)}
        onViewPlans={deps.openPricing}
      />
    );
  }

  // A document of another account than the signed-in one stays out of
  // this one's Stowbox.
  const foreign = (owner: string | null): boolean => owner !== null && owner !== binding.current();

  return {
    syncFor,
    binding,
    signingOut,
    sessionChanged: (session: AccountSession) => void sessionChanged(session),
    panel: (): ReactNode => <Panel onSignIn={deps.signIn} />,
    // Save to Stowbox: a copy of the tab; the tab stays local.
    async saveToStowbox(docId: number): Promise<void> {
      const tab = controller.tab(docId);
      if (!tab || !(await gateOpen())) return;
      if (foreign(ownerOfTab(tab))) {
        warn(otherAccountText(tab.name));
        return;
      }
      await saveToStowbox(vault, tab.name, () => controller.protectedCopyBytes(docId), ui, log);
    },
    // Move to Stowbox from a recent-files row; showStowbox selects the Home section.
    async moveToStowbox(recent: RecentEntry, showStowbox: () => void): Promise<void> {
      if (!(await gateOpen())) return;
      if (foreign(ownerOfPath(recent.path))) {
        warn(otherAccountText(recent.name));
        return;
      }
      await moveToStowbox(
        vault,
        recent,
        {
          read: (path) => client.readDocumentBytes(path, recent.bookmark ?? null),
          removeRecent: (path) => controller.removeRecent(path),
          showStowbox,
        },
        ui,
      );
    },
    dialogs: {
      [CONFLICT_SLOT]: (request: Pending<object>, slot: DialogRequest<object, unknown>) => (
        <ConflictDialog
          key={request.id}
          name={(request as Pending<{ name: string }>).name}
          onChoose={(choice) => (slot as DialogRequest<object, ConflictChoice>).resolve(choice)}
        />
      ),
    },
    dispose() {
      window.removeEventListener("focus", onFocus);
      for (const sync of syncs.values()) sync.dispose();
    },
  };
}

export type StowboxArea = ReturnType<typeof attachStowbox>;

// Said when an account signs out with cloud tabs open.
export function unlinkedNotice(tabs: number): string {
  return tabs === 1
    ? "Signed out of Stowbox. The open cloud document stays here, no longer linked; it syncs again when its account signs in."
    : `Signed out of Stowbox. ${tabs} open cloud documents stay here, no longer linked; they sync again when their account signs in.`;
}

export function otherAccountText(name: string): string {
  return `"${name}" ${OTHER_ACCOUNT}. Sign in to that account to copy it to Stowbox.`;
}
