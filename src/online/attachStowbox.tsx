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
import { hostMarkerFiles } from "./pendingMarker";
import type { ServicePort } from "./servicePort";
import {
  deleteQuestion,
  deleteVaultFile,
  REFRESH_FAILED,
  moveToStowbox,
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
  timers?: SyncTimers;
}

const INITIAL: StowboxState = { signedIn: false, capability: undefined, files: [], refreshing: false, storageFull: false, syncVersion: 0 };

export function attachStowbox(controller: AppController, deps: StowboxDeps) {
  const slice = controller.slice<StowboxState>("stowbox", INITIAL);
  const log = (message: string, detail?: unknown) => controller.log(message, detail);
  const vault = new StowboxClient(deps.port);
  const probe = () => deps.probeCapability(VAULT_FILES_PATH);
  const conflictSlot = controller.dialogSlot<{ fileId: string; name: string }, ConflictChoice>(CONFLICT_SLOT);
  const notice = (message: string) => controller.showNotice({ tone: "info", message });
  const warn = (message: string) => controller.showNotice({ tone: "warning", message });

  const cloudTab = (fileId: string): DocumentTab | undefined => controller.tabsState.tabs.find((t) => t.vault?.fileId === fileId);

  const sync = new StowboxSync({
    client: vault,
    files: hostMarkerFiles({
      pathExists: (path) => client.pathExists(path),
      readDocumentBytes: (path) => client.readDocumentBytes(path),
    }),
    cache: {
      contentPath: (accountId, fileId) => online.vaultCachePath(accountId, fileId),
      store: (accountId, fileId, kind, bytes, pageCount) => online.storeVaultFile(accountId, fileId, kind, bytes, pageCount),
      remove: (accountId, fileId, kind) => online.removeVaultCacheFile(accountId, fileId, kind),
    },
    tabs: {
      find(fileId) {
        const t = cloudTab(fileId);
        return t?.vault && t.path !== null ? { name: t.name, path: t.path, etag: t.vault.etag } : undefined;
      },
      setEtag(fileId, etag) {
        const t = cloudTab(fileId);
        if (t) controller.updateTab(t.docId, { vault: { fileId, etag } });
      },
    },
    conflict: {
      ask: async (fileId, name) => (await conflictSlot.request({ fileId, name })) ?? "cancel",
      reloadTab: async (fileId, bytes) => {
        const t = cloudTab(fileId);
        // Documents are edited decrypted: a protected copy opens with the tab's password.
        if (t) await controller.reloadTabFromBytes(t.docId, await client.decryptDocumentBytes(bytes, t.password ?? ""));
      },
      saveCopy: async (fileId) => {
        const t = cloudTab(fileId);
        if (t) await controller.saveAsTab(t.docId, t, null, false);
      },
      notice,
      warn,
    },
    log,
    timers: deps.timers,
  });
  sync.subscribe(() => slice.set({ syncVersion: slice.state.syncVersion + 1 }));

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
    if (unprobed && !(await reprobe())) {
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
  async function sessionChanged(session: AccountSession): Promise<void> {
    if (session.status === lastStatus) return;
    lastStatus = session.status;
    unprobed = false;
    const signedIn = isSignedIn(session);
    slice.set({ signedIn, problem: undefined, ...(signedIn ? {} : { capability: undefined, files: [], quota: undefined }) });
    if (!signedIn) return;
    let capability: boolean;
    try {
      capability = await deps.checkCapability(VAULT_FILES_PATH);
    } catch (e) {
      if (lastStatus === session.status) probeFailed(e);
      return;
    }
    if (lastStatus !== session.status) return;
    slice.set({ capability });
    if (capability) await refresh();
  }

  const openUi: OpenUi = {
    knownAccountId: () => slice.state.quota?.accountId,
    async openCloudTab({ fileId, name, path, bytes, etag }) {
      const docId = await controller.openBytesTab(bytes, name, { rethrow: true });
      if (docId === undefined) return;
      controller.updateTab(docId, { path, dirty: false, vault: { fileId, etag } });
    },
    openLocal: (path) => controller.onOpenPath(path),
    warn,
    refresh: () => void refresh(),
  };

  // An already-open cloud file switches to its tab.
  function open(file: CloudFile): void {
    const tab = cloudTab(file.id);
    if (tab) void controller.activateTab(tab.docId);
    else void sync.openVaultFile(file, openUi);
  }

  async function remove(file: CloudFile): Promise<void> {
    const q = deleteQuestion(file.name);
    let answer: string | null = null;
    try {
      answer = await dialogs.message(q.message, { title: q.title, kind: "warning", buttons: ["Delete", "Cancel"] });
    } catch (e) {
      log("message box failed", e);
    }
    if (answer !== "Delete") return;
    const accountId = sync.accountOf(file.id) ?? slice.state.quota?.accountId;
    await deleteVaultFile(vault, sync, file, accountId, ui, log);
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

  const accountOf = (fileId: string) => sync.accountOf(fileId) ?? slice.state.quota?.accountId;

  controller.plug({
    cloud: {
      async writeCachedCopy(tab, write) {
        const accountId = tab.vault && accountOf(tab.vault.fileId);
        if (!tab.vault || tab.path === null || accountId === undefined) return write();
        await sync.writeCachedCopy(tab.vault.fileId, accountId, { name: tab.name, path: tab.path, etag: tab.vault.etag }, write);
      },
      uploadAfterSave(tab, bytes) {
        if (!tab.vault || tab.path === null) return;
        const accountId = accountOf(tab.vault.fileId);
        if (accountId === undefined) return;
        sync.afterLocalSave(tab.vault.fileId, accountId, { name: tab.name, path: tab.path, etag: tab.vault.etag }, bytes);
      },
      syncPending: (tab) => !!tab.vault && syncBlocksClose(sync.state(tab.vault.fileId)),
      async pendingUploadQuestion(tab) {
        if (!tab.vault || !syncBlocksClose(sync.state(tab.vault.fileId))) return "close";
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
  const onFocus = () => sync.retryPending();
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
        syncState={(id) => sync.state(id)}
        onSignIn={onSignIn}
        onRefresh={() => void refresh()}
        onUpload={() => void upload()}
        onOpen={open}
        onRename={(f, name) => void renameVaultFile(vault, f, name, ui, log)}
        onDelete={(f) => void remove(f)}
        onResolveConflict={(f) => void sync.resolveVaultConflict(f.id)}
        onViewPlans={deps.openPricing}
      />
    );
  }

  return {
    sync,
    sessionChanged: (session: AccountSession) => void sessionChanged(session),
    panel: (): ReactNode => <Panel onSignIn={deps.signIn} />,
    // Save to Stowbox: a copy of the tab; the tab stays local.
    async saveToStowbox(docId: number): Promise<void> {
      const tab = controller.tab(docId);
      if (!tab || !(await gateOpen())) return;
      await saveToStowbox(vault, tab.name, () => controller.protectedCopyBytes(docId), ui, log);
    },
    // Move to Stowbox from a recent-files row; showStowbox selects the Home section.
    async moveToStowbox(recent: RecentEntry, showStowbox: () => void): Promise<void> {
      if (!(await gateOpen())) return;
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
      sync.dispose();
    },
  };
}

export type StowboxArea = ReturnType<typeof attachStowbox>;
