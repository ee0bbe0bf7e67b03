// E-signature requests and My Documents in the program: the request builder
// for the active document, the document library and the signature status of
// its entries.

import type { ReactNode } from "react";
import * as client from "../bridge/client";
import { UserFacingError } from "../bridge/errors";
import type { AppController } from "../controller/controller";
import type { DialogRequest, Pending } from "../controller/dialogRequest";
import { TEXT_EDIT_IN_PROGRESS } from "../document/pipeline";
import { DOCUMENT_CLOSED_MESSAGE } from "../document/saving";
import { activeTabInfo, type TabInfo } from "../document/tabHelpers";
import { isSignedIn, type AccountSession } from "./account";
import type { PageSize } from "./esignDraft";
import { EsignClient, ESIGN_ENVELOPES_PATH, type Envelope } from "./esignRequest";
import type { SendTarget } from "./esignSend";
import { EsignRequestBuilder } from "./EsignRequestBuilder";
import { DocumentLibrary, LibraryRegistry, type LibraryEntry, type LibraryInfo } from "./library";
import { probeOrFalse, refreshEnvelopes } from "./myDocuments";
import { MyDocumentsView } from "./MyDocumentsView";
import type { ServiceProblemInfo } from "./ServiceProblem";
import { OTHER_ACCOUNT, ownerOfTab, type AccountBinding } from "./ownership";
import type { ServicePort } from "./servicePort";

export const ESIGN_SLOT = "esign-request";

interface BuilderRequest extends TabInfo {
  pages: PageSize[];
}

interface EsignState {
  entries: LibraryEntry[];
  capability: boolean | undefined;
  envelopes: ReadonlyMap<string, Envelope>;
  problem?: ServiceProblemInfo;
}

export interface EsignDeps {
  port: ServicePort;
  // Whether the service offers the envelope list (cached by the client).
  probeCapability(path: string): Promise<boolean>;
  session(): AccountSession;
  signIn(): void;
  restoreSession(): void;
  openPricing(): void;
  // The signed-in account: a document of an account goes only with its token.
  binding: AccountBinding;
  storage?: Pick<Storage, "getItem" | "setItem">;
}

export function attachEsign(controller: AppController, deps: EsignDeps) {
  const log = (message: string, detail?: unknown) => controller.log(message, detail);
  const registry = new LibraryRegistry(new DocumentLibrary(deps.storage ?? window.localStorage));
  const esign = new EsignClient(deps.port);
  const slice = controller.slice<EsignState>("esign", {
    entries: registry.library.read(),
    capability: undefined,
    envelopes: new Map(),
  });
  const builder = controller.dialogSlot<BuilderRequest, true>(ESIGN_SLOT);
  const reload = () => slice.set({ entries: registry.library.read() });

  // Envelope statuses: a newer check or refresh makes older answers stale.
  let generation = 0;
  const refresh = async (mine = ++generation) => {
    const outcome = await refreshEnvelopes(esign, log);
    if (mine !== generation) return;
    if (outcome.kind === "ok") slice.set({ envelopes: outcome.envelopes, problem: undefined });
    else if (outcome.kind === "capability-off") slice.set({ capability: false });
    else {
      slice.set({ problem: { kind: outcome.kind, message: outcome.message } });
      if (outcome.kind === "expired") deps.restoreSession();
    }
  };
  const checkStatus = async () => {
    const mine = ++generation;
    const capability = await probeOrFalse(() => deps.probeCapability(ESIGN_ENVELOPES_PATH), log);
    if (mine !== generation) return;
    slice.set({ capability });
    if (capability && isSignedIn(deps.session())) await refresh(mine);
  };

  // The session's changes start a status check; the last document tab shown
  // is the one the Home card sends.
  let lastStatus: AccountSession["status"] | undefined;
  let lastDoc: number | null = null;
  const watch = () => {
    const docId = controller.activeDocId();
    if (docId !== null) lastDoc = docId;
    const status = deps.session().status;
    if (status === lastStatus) return;
    lastStatus = status;
    void checkStatus();
  };
  controller.subscribe(watch);
  queueMicrotask(watch);

  const open = () => {
    if (builder.current) return;
    const info = activeTabInfo(controller.tabsState);
    const tab = info && controller.tab(info.docId);
    if (!info || !tab) return;
    const pages = tab.docInfo.page_sizes.map((p) => ({ width: p.width_pts, height: p.height_pts }));
    controller.setEsignOpen(true);
    void builder.request({ ...info, pages }).finally(() => controller.setEsignOpen(false));
  };

  // From the Home tab: back to the last document shown (else the first open one), then the builder.
  const requestFromHome = () => {
    const tabs = controller.tabsState.tabs;
    const docId = lastDoc !== null && controller.tab(lastDoc) ? lastDoc : tabs[0]?.docId;
    if (docId === undefined) return;
    void controller.activateTab(docId).then(open);
  };

  // What the request sends: the bytes a Save As writes (protection kept or
  // asked about as a save asks; null when the user cancels), with the token
  // of the account the document belongs to.
  const sendTarget = async (r: BuilderRequest): Promise<SendTarget | null> => {
    const tab = controller.tab(r.docId);
    if (!tab) throw new Error(DOCUMENT_CLOSED_MESSAGE);
    if (controller.pipeline.textEditBusyDocs.has(r.docId)) throw new Error(TEXT_EDIT_IN_PROGRESS);
    const owner = ownerOfTab(tab);
    if (owner !== null && !deps.binding.mayAct(owner)) throw new UserFacingError(`"${tab.name}" ${OTHER_ACCOUNT}. Sign in to that account to send it.`);
    // What was typed and not recorded yet goes out with the document.
    if (!(await controller.settlePending(r.docId))) throw new Error(controller.notices.state.error ?? TEXT_EDIT_IN_PROGRESS);
    const bytes = await controller.protectedCopyBytes(r.docId);
    if (bytes === null) return null;
    const latest = controller.tab(r.docId) ?? tab;
    const path = latest.path ?? r.path;
    const bookmark = (latest.path !== null ? latest.bookmark : r.bookmark) ?? undefined;
    const bearer = owner === null ? undefined : deps.binding.tokenFor(owner);
    return { documentId: r.docId, title: r.title, bytes, path, bookmark, bearer };
  };

  const renderBuilder = (request: Pending<object>, slot: DialogRequest<object, unknown>): ReactNode => {
    const r = request as Pending<BuilderRequest>;
    const done = slot as DialogRequest<BuilderRequest, true>;
    return (
      <EsignRequestBuilder
        key={r.id}
        title={r.title}
        pages={r.pages}
        renderPage={(pageIndex, widthPx) => client.renderPage(r.docId, pageIndex, widthPx)}
        getFormFields={() => client.getFormFields(r.docId)}
        port={deps.port}
        registry={registry}
        sendTarget={() => sendTarget(r)}
        signedIn={isSignedIn(deps.session())}
        onSignIn={deps.signIn}
        onSessionExpired={deps.restoreSession}
        onSeePlans={deps.openPricing}
        onSent={(notice) => {
          reload();
          done.resolve(true);
          controller.showNotice({ tone: "success", message: notice });
        }}
        onClose={() => {
          // A send answered after closing still records its envelope.
          reload();
          done.cancel();
        }}
        log={log}
      />
    );
  };

  controller.plug({
    esign: { startEsignatureRequest: open },
    cloud: {
      moveLibraryEntry: (docId, path) => {
        const id = registry.entryFor(docId);
        if (id === undefined) return;
        registry.setPath(id, path, controller.tab(docId)?.bookmark ?? undefined);
        reload();
      },
    },
  });

  return {
    registry,
    // The wizard's documents (the tab's id when one opened).
    registerLibraryEntry(docId: number | undefined, info: LibraryInfo): void {
      if (docId === undefined) registry.library.add(info);
      else registry.registerLibraryEntry(docId, info);
      reload();
    },
    requestFromHome,
    dialogs: { [ESIGN_SLOT]: renderBuilder },
    myDocumentsPanel(): ReactNode {
      const s = slice.state;
      return (
        <MyDocumentsView
          entries={s.entries}
          signedIn={isSignedIn(deps.session())}
          capability={s.capability}
          envelopes={s.envelopes}
          problem={s.problem}
          now={Date.now()}
          onRefresh={() => void refresh()}
          onSignIn={deps.signIn}
          onOpen={(e) => {
            if (e.path !== null) void controller.onOpenPath(e.path, e.bookmark ?? null);
          }}
          onRemove={(e) => {
            registry.remove(e.id);
            reload();
          }}
        />
      );
    },
  };
}

export type EsignArea = ReturnType<typeof attachEsign>;
