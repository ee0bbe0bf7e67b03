// The page's root: the shell grid with the chrome, the slots other areas
// fill, the notices and the dialogs, all rendered from the controller.

import { Fragment, useCallback, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import * as client from "../bridge/client";
import { describeError } from "../bridge/errors";
import type { AttachmentInfo } from "../bridge/types";
import type { ActionSurface } from "../actions/manager";
import { AttachmentsPanel } from "../chrome/AttachmentsPanel";
import { pressSearch, toggleThumbnails } from "../controller/leftPanel";
import { PasswordPrompt } from "../chrome/PasswordPrompt";
import { hasSharePicker } from "../controller/preferences";
import { StatusBar } from "../chrome/StatusBar";
import { TabStrip } from "../chrome/TabStrip";
import { TitleBar } from "../chrome/TitleBar";
import { ToastStack } from "../chrome/Toasts";
import { WorkspaceDock } from "../chrome/WorkspaceDock";
import type { AppController } from "../controller/controller";
import type { DialogRequest, Pending } from "../controller/dialogRequest";
import type { PasswordPromptRequest } from "../controller/hooks";
import { dialogs, opener } from "../bridge/shell";
import type { DocumentTab } from "../controller/tabs";

export const ATTACHMENT_SAVE_FALLBACK = "Couldn't save this attachment. Choose another folder and try again.";

// What the viewer of the active document offers the chrome.
export interface ViewerControls {
  view(tab: DocumentTab): "document" | "organize";
  canZoomIn(tab: DocumentTab): boolean;
  canZoomOut(tab: DocumentTab): boolean;
  zoomIn(tab: DocumentTab): void;
  zoomOut(tab: DocumentTab): void;
  fitPage(tab: DocumentTab): void;
  nextPage(tab: DocumentTab): void;
  prevPage(tab: DocumentTab): void;
  isSearchOpen(docId: number): boolean;
  openSearch(docId: number): void;
  closeSearch(docId: number): void;
  textToolMode?(docId: number): "add" | "edit";
  setTextToolEditMode?(docId: number): void;
}

// Content the other areas render into the shell's cells.
export interface ShellSlots {
  home?(): ReactNode;
  document?(tab: DocumentTab): ReactNode;
  // Rendered as the element with the class pages-panel or search-panel.
  leftPanel?(tab: DocumentTab, panel: "thumbnails" | "search"): ReactNode;
  toolsPanel?(tab: DocumentTab): ReactNode;
  account?(): ReactNode;
  // One renderer per dialog slot kind, given the pending request.
  dialogs?: Record<string, (request: Pending<object>, slot: DialogRequest<object, unknown>) => ReactNode>;
  viewer?: ViewerControls;
  // Shares the active document's file (where there is a share picker).
  share?(tab: DocumentTab): void;
  // The pages panel's thumbnail size (120, 160 or 220).
  thumbSize?: number;
  // The actions the dock's and the title bar's buttons run.
  actions?: ActionSurface;
}

function Placeholder({ tab }: { tab: DocumentTab }) {
  const n = tab.docInfo.page_count;
  return (
    <div className="doc-placeholder">
      <span>{tab.name}</span>
      <span>{`${n} ${n === 1 ? "page" : "pages"}`}</span>
    </div>
  );
}

function HomePlaceholder({ onOpen, version }: { onOpen(): void; version: string | null }) {
  return (
    <div className="home-placeholder">
      <h1 className="home-title">Quorvane PDF Editor</h1>
      {version && <p className="home-version">Version {version}</p>}
      <button type="button" className="btn-primary" onClick={onOpen}>
        Open a PDF…
      </button>
    </div>
  );
}

function useAttachments(controller: AppController, tab: DocumentTab | null, open: boolean) {
  const [list, setList] = useState<AttachmentInfo[]>([]);
  const [saved, setSaved] = useState<ReadonlySet<number>>(new Set());
  const docId = tab?.docId ?? null;
  useEffect(() => setSaved(new Set()), [docId]);
  useEffect(() => {
    if (!open || docId === null) return;
    let live = true;
    client.listAttachments(docId).then(
      (l) => live && setList(l),
      (e) => {
        if (live) setList([]);
        controller.log("listAttachments failed", e);
      },
    );
    return () => {
      live = false;
    };
  }, [controller, docId, open]);
  const paths = useMemo(() => new Map<number, string>(), [docId]);
  const save = async (a: AttachmentInfo) => {
    if (docId === null) return;
    try {
      const path = await dialogs.save({ defaultPath: a.name });
      if (!path) return;
      const bytes = await client.readAttachment(docId, a.index);
      await client.saveDocument(path, bytes, null);
      paths.set(a.index, path);
      setSaved((s) => new Set(s).add(a.index));
    } catch (e) {
      controller.setError(describeError(e, ATTACHMENT_SAVE_FALLBACK, "save"));
    }
  };
  const reveal = (a: AttachmentInfo) => {
    const path = paths.get(a.index);
    if (path) opener.revealItemInDir(path).catch((e) => controller.log("revealItemInDir failed", e));
  };
  return { list, saved, save, reveal };
}

export function AppRoot({ controller, slots = {} }: { controller: AppController; slots?: ShellSlots }) {
  const snap = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const { tabs, active } = snap.tabs;
  const tab = active === "home" ? null : (tabs.find((t) => t.docId === active) ?? null);
  const viewer = slots.viewer;
  const canShare = useMemo(() => hasSharePicker(navigator), []);
  const attachments = useAttachments(controller, tab, snap.attachmentsOpen && !!tab);

  useEffect(() => {
    void controller.start();
  }, [controller]);

  const open = useCallback(() => void controller.openFromPicker(), [controller]);
  const view = tab && viewer ? viewer.view(tab) : "document";
  // Without a panel to show, the column takes no space.
  const panelShown = !!tab && snap.leftPanel !== "hidden" && !!slots.leftPanel;
  const toolsShown = !!tab && snap.toolsOpen;
  const classes = [
    "shell",
    "studio-shell",
    !tab && "shell-home",
    (snap.leftPanel === "hidden" || !slots.leftPanel) && "shell-panel-hidden",
    !toolsShown && "shell-tools-hidden",
    snap.esignOpen && "shell-esign-open",
  ]
    .filter(Boolean)
    .join(" ");

  const onSearch = () => {
    if (!tab || !viewer) return;
    const next = pressSearch(snap.leftPanel, viewer.isSearchOpen(tab.docId));
    if (next.search === "open") viewer.openSearch(tab.docId);
    else viewer.closeSearch(tab.docId);
    controller.setLeftPanel(next.panel);
  };

  const passwordRequest = snap.dialogs.password as (PasswordPromptRequest & { id: number }) | null;

  return (
    <div className={classes} data-thumb-size={slots.thumbSize && slots.thumbSize !== 120 ? slots.thumbSize : undefined}>
      <header className="window-chrome">
        <TabStrip
          tabs={tabs}
          active={active}
          onActivate={(id) => void controller.activateTab(id)}
          onClose={(id) => void controller.closeTabWithPrompt(id)}
          onReorder={(from, to) => controller.reorderTabs(from, to)}
        />
        <TitleBar
          docName={tab?.name ?? null}
          zoom={tab?.zoom ?? 1}
          pageLabel={tab ? `${tab.visiblePage + 1} / ${tab.docInfo.page_count}` : null}
          theme={snap.theme}
          hasDoc={!!tab}
          toolsOpen={snap.toolsOpen}
          showHint={!!tab && !snap.toolsOpen && !snap.toolsHintDismissed}
          canShare={canShare}
          hasPath={!!tab?.path}
          account={slots.account?.()}
          onToggleTheme={() => controller.toggleTheme()}
          onPrint={() => void controller.printActiveTab()}
          onShare={() => tab && slots.share?.(tab)}
          onToggleTools={() => controller.toggleToolsOpen()}
          onDismissHint={() => controller.dismissToolsHint()}
          onOpen={open}
          actions={slots.actions}
        />
      </header>

      {tab && (
        <WorkspaceDock
          hasDoc
          activeTool={tab.activeTool}
          textToolMode={viewer?.textToolMode?.(tab.docId)}
          leftPanel={snap.leftPanel}
          toolsOpen={snap.toolsOpen}
          attachmentsOpen={snap.attachmentsOpen}
          onSelectTool={(t) => controller.selectTool(t)}
          onOpenTools={() => controller.openToolsPanel()}
          onTextEditMode={() => viewer?.setTextToolEditMode?.(tab.docId)}
          onSave={() => void controller.saveActiveTab()}
          onToggleThumbnails={() => controller.setLeftPanel(toggleThumbnails(snap.leftPanel))}
          onSearch={onSearch}
          onToggleTools={() => controller.toggleToolsOpen()}
          onToggleAttachments={() => controller.setAttachmentsOpen(!snap.attachmentsOpen)}
          actions={slots.actions}
        />
      )}

      {tab && panelShown && slots.leftPanel?.(tab, snap.leftPanel === "search" ? "search" : "thumbnails")}

      <main className={tab && view === "document" ? "main-col main-col-document" : "main-col"}>
        {tab ? (slots.document?.(tab) ?? <Placeholder tab={tab} />) : (slots.home?.() ?? <HomePlaceholder onOpen={open} version={snap.appVersion} />)}
      </main>

      {tab && toolsShown && slots.toolsPanel?.(tab)}

      {tab && (
        <StatusBar
          view={view}
          visiblePage={tab.visiblePage}
          pageCount={tab.docInfo.page_count}
          dirty={tab.dirty}
          zoom={tab.zoom}
          canZoomIn={!!viewer?.canZoomIn(tab)}
          canZoomOut={!!viewer?.canZoomOut(tab)}
          onPrevPage={viewer && (() => viewer.prevPage(tab))}
          onNextPage={viewer && (() => viewer.nextPage(tab))}
          onZoomIn={viewer && (() => viewer.zoomIn(tab))}
          onZoomOut={viewer && (() => viewer.zoomOut(tab))}
          onFitPage={viewer && (() => viewer.fitPage(tab))}
        />
      )}

      {tab && snap.attachmentsOpen && (
        <AttachmentsPanel
          attachments={attachments.list}
          saved={attachments.saved}
          onClose={() => controller.setAttachmentsOpen(false)}
          onSave={(a) => void attachments.save(a)}
          onReveal={attachments.reveal}
        />
      )}

      <ToastStack
        notices={snap.notices}
        toasts={snap.toasts}
        onDismissError={() => controller.setError(null)}
        onDismissSuccess={() => controller.setSuccessToast(null)}
        onDismissNotice={() => controller.showNotice(null)}
      />

      {passwordRequest && (
        <PasswordPrompt
          key={passwordRequest.id}
          request={passwordRequest}
          onAnswer={(pw) => controller.passwordPrompt.resolve(pw)}
          onCancel={() => controller.passwordPrompt.cancel()}
        />
      )}
      {Object.entries(snap.dialogs).map(([kind, request]) => {
        const render = slots.dialogs?.[kind];
        return request && render ? <Fragment key={`${kind}-${request.id}`}>{render(request, controller.dialogSlot(kind))}</Fragment> : null;
      })}
    </div>
  );
}
