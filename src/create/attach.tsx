// Joins the creation flows to the application: the controller's creation
// hooks, the progress toasts, and the Combine and Web Page dialogs.

import "./create.css";

import type { ReactNode } from "react";
import { dialogs } from "../bridge/shell";
import type { AppController } from "../controller/controller";
import type { DialogRequest, Pending } from "../controller/dialogRequest";
import type { ToastContent } from "../controller/toasts";
import { FilePlus } from "lucide-react";
import { CombineDialog } from "./CombineDialog";
import { CreateMenu } from "./CreateMenu";
import { signatureLossMessage, SUPPORTED_FILTER } from "./convert";
import { bridgeCreateBackend, convertDeps, CreateFlows, type CreateAction, type CreateBackend, type CreationProgress, type WebPageChoice } from "./flows";
import { WebPageDialog } from "./WebPageDialog";

export const COMBINE_SLOT = "combine-files";
export const WEB_PAGE_SLOT = "web-page";

// The flows this build has; the others stay greyed.
const BUILT: ReadonlySet<CreateAction> = new Set([
  "from_file",
  "screen_capture",
  "window_capture",
  "selection_capture",
  "web_page",
  "clipboard",
  "blank",
  "multiple",
  "portfolio",
  "scanner",
  "space",
]);

export function createBuilt(action: CreateAction): boolean {
  return BUILT.has(action);
}

function isCreateAction(kind: string): kind is CreateAction {
  return BUILT.has(kind as CreateAction);
}

export function progressToast(p: CreationProgress): ToastContent {
  return {
    tone: "info",
    message: `Creating PDF — ${p.done} of ${p.total}${p.label ? ` (${p.label})` : ""}`,
    progress: p.total > 0 ? Math.round((p.done / p.total) * 100) / 100 : 0,
    progressLabel: "Creating PDF",
  };
}

export function busyToast(text: string): ToastContent {
  return { tone: "info", message: text, progress: "indeterminate", progressLabel: "Creating PDF" };
}

// The system's question before signed files are combined; a message box
// that fails answers no.
async function confirmSignatureLoss(names: string[]): Promise<boolean> {
  try {
    const answer = await dialogs.message(signatureLossMessage(names), {
      title: "Signatures Will Not Be Kept",
      kind: "warning",
      buttons: ["Combine", "Cancel"],
    });
    return answer === "Combine";
  } catch {
    return false;
  }
}

async function pickFiles(supportedOnly: boolean): Promise<string[] | null> {
  const picked = await dialogs.open({ multiple: true, filters: supportedOnly ? [SUPPORTED_FILTER] : [] });
  if (picked === null) return null;
  return Array.isArray(picked) ? picked : [picked];
}

export interface CreateView {
  flows: CreateFlows;
  run(action: CreateAction): void;
  combine(): void;
  // The Tools panel's Create row, opening the Create menu.
  toolsRow(): ReactNode;
  dialogs: Record<string, (request: Pending<object>, slot: DialogRequest<object, unknown>) => ReactNode>;
}

export function attachCreate(controller: AppController, backend: CreateBackend = bridgeCreateBackend): CreateView {
  const combineSlot = controller.dialogSlot<{ paths: string[] }, Uint8Array>(COMBINE_SLOT);
  const webPageSlot = controller.dialogSlot<{ initial: WebPageChoice }, WebPageChoice>(WEB_PAGE_SLOT);
  const flows = new CreateFlows(
    {
      openBytesTab: (bytes, name) => controller.openBytesTab(bytes, name),
      openPath: (path) => void controller.onOpenPath(path, null),
      showError: (m) => controller.showError(m),
      showNotice: (message, tone) => controller.showNotice({ message, tone }),
      setProgress: (p) => controller.setToast("create", p ? progressToast(p) : null),
      setBusy: (text) => controller.setToast("create-busy", text ? busyToast(text) : null),
      pickFiles,
      askWebPage: (initial) => webPageSlot.request({ initial }),
      askCombine: (paths) => combineSlot.request({ paths }),
      confirmSignatureLoss,
      showHomeSection: (section) => controller.showHome(section),
      log: (m, d) => controller.log(m, d),
    },
    backend,
  );
  const run = (action: CreateAction) => void flows.runCreateAction(action);
  // Copying inside the window moves no focus: the native menu tells of a
  // clipboard it found changed as it opened.
  backend
    .onClipboardKind?.(() => void controller.probeClipboard())
    .catch((e) => controller.log("clipboard-kind subscription failed", e));
  const combine = () => void flows.combine();
  controller.plug({
    creation: {
      startCreate: (kind) => {
        if (isCreateAction(kind)) run(kind);
      },
      openCombineDialog: combine,
    },
  });
  const deps = convertDeps(backend, confirmSignatureLoss);
  return {
    flows,
    run,
    combine,
    toolsRow: () => {
      const snap = controller.getSnapshot();
      return (
        <CreateMenu
          triggerClass="tool-row tools-panel-row"
          create={run}
          clipboardKind={snap.clipboardKind}
          storeBuild={snap.storeBuild}
          built={createBuilt}
          onOpen={() => void controller.probeClipboard()}
        >
          <span className="tool-row-icon">
            <FilePlus size={16} aria-hidden="true" />
          </span>
          <span className="tool-row-label">Create PDF</span>
        </CreateMenu>
      );
    },
    dialogs: {
      [COMBINE_SLOT]: (request, slot) => (
        <CombineDialog
          key={request.id}
          initialPaths={(request as Pending<{ paths: string[] }>).paths}
          deps={deps}
          pickFiles={() => pickFiles(true)}
          onCombined={(bytes) => (slot as DialogRequest<object, Uint8Array>).resolve(bytes)}
          onClose={() => slot.cancel()}
        />
      ),
      [WEB_PAGE_SLOT]: (request, slot) => (
        <WebPageDialog
          key={request.id}
          initial={(request as Pending<{ initial: WebPageChoice }>).initial}
          onDone={(choice) => (choice ? (slot as DialogRequest<object, WebPageChoice>).resolve(choice) : slot.cancel())}
        />
      ),
    },
  };
}
