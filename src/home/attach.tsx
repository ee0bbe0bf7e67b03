// Plugs the recent files store into the controller and renders the Home tab.

import { useSyncExternalStore, type ReactNode } from "react";
import * as client from "../bridge/client";
import type { AppController } from "../controller/controller";
import type { RecentEntry } from "../controller/hooks";
import { HomeTab } from "./HomeTab";
import { LocalRecentFiles } from "./recentFiles";
import { createBuilt, type CreateView } from "../create/attach";

export interface HomeHosts {
  create?: Pick<CreateView, "run" | "combine">;
  // The document catalogue's full panel (the online area).
  catalogPanel?(): ReactNode;
  // My Documents and the e-signature request (the online area).
  myDocumentsPanel?(): ReactNode;
  requestEsignatures?(): void;
  // The Stowbox section and Move to Stowbox (the online area).
  stowboxPanel?(): ReactNode;
  moveToStowbox?(entry: RecentEntry, showStowbox: () => void): void;
}

export function attachHome(controller: AppController, hosts: HomeHosts = {}, storage: Storage = window.localStorage) {
  const { create, catalogPanel, myDocumentsPanel, requestEsignatures, stowboxPanel, moveToStowbox } = hosts;
  const sections = controller.slice<{ pending: string | null }>("home", { pending: null });
  const sectionShown = () => sections.set({ pending: null });
  controller.plug({ recentFiles: new LocalRecentFiles(storage), home: { showSection: (pending) => sections.set({ pending }) } });
  const log = (message: string, detail?: unknown) => controller.log(message, detail);
  const openPath = (path: string, bookmark: string | null) => void controller.onOpenPath(path, bookmark);
  const openDialog = () => void controller.openFromPicker();
  const remove = (path: string) => controller.removeRecent(path);

  function Home() {
    const snap = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
    return (
      <HomeTab
        recents={snap.recents}
        now={Date.now}
        onOpenPath={openPath}
        onOpenDialog={openDialog}
        onRemoveRecent={remove}
        getThumbs={client.getRecentThumbs}
        log={log}
        storage={storage}
        appVersion={snap.appVersion}
        clipboardKind={snap.clipboardKind}
        onCreateMenuOpen={() => void controller.probeClipboard()}
        storeBuild={snap.storeBuild}
        onCreate={create?.run}
        onCombine={create?.combine}
        createBuilt={createBuilt}
        catalogPanel={catalogPanel}
        myDocumentsPanel={myDocumentsPanel}
        onRequestEsignatures={requestEsignatures && snap.tabs.tabs.length > 0 ? requestEsignatures : undefined}
        pendingSection={sections.state.pending}
        onSectionShown={sectionShown}
        stowboxPanel={stowboxPanel}
        onMoveToStowbox={moveToStowbox}
      />
    );
  }
  return { home: () => <Home /> };
}
