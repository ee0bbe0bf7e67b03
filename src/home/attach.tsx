// Plugs the recent files store into the controller and renders the Home tab.

import { useSyncExternalStore } from "react";
import * as client from "../bridge/client";
import type { AppController } from "../controller/controller";
import { HomeTab } from "./HomeTab";
import { LocalRecentFiles } from "./recentFiles";
import { createBuilt, type CreateView } from "../create/attach";

export function attachHome(controller: AppController, create?: Pick<CreateView, "run" | "combine">, storage: Storage = window.localStorage) {
  controller.plug({ recentFiles: new LocalRecentFiles(storage) });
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
        storeBuild={snap.storeBuild}
        onCreate={create?.run}
        onCombine={create?.combine}
        createBuilt={createBuilt}
      />
    );
  }
  return { home: () => <Home /> };
}
