// The composition root: one application controller for the page; the areas
// plug their flows into it and fill the shell's slots.
import { useEffect, useState } from "react";
import { AppController } from "../controller/controller";
import { AppRoot, type ShellSlots } from "./AppRoot";
import type { DialogRequest, Pending } from "../controller/dialogRequest";
import { opener, shell } from "../bridge/shell";
import { probeClipboardKind } from "../menu/clipboard";
import { createAppActions } from "../actions/fromController";
import type { ActionManager } from "../actions/manager";
import { registerPageShortcuts } from "../menu/shortcuts";
import { closeUnsavedTabs, UPDATE_PROMPT_SLOT, UpdateCenter, type UpdatePromptRequest } from "../updates/updateCenter";
import { bridgeUpdater } from "../menu/updater";
import { UpdatePromptDialog, type UpdatePromptAnswer } from "../updates/UpdatePromptDialog";
import { DocumentArea } from "./documentArea";
import { attachProtection } from "../protection";
import { attachSigning } from "../signing";
import { readerRightsParams, securitySummary, unreadableSecurity } from "../protection/model";
import { attachProperties, PROPERTIES_SLOT, READER_RIGHTS_SLOT, type PropertiesProtection } from "../properties/attach";
import * as client from "../bridge/client";
import { attachTools } from "../tools/attach";
import { attachHome } from "../home/attach";
import { attachOnline } from "../online";
import { controllerShareHost } from "../share/controllerShare";
import { shareActiveDocument } from "../share/shareFlow";
import { attachCreate } from "../create/attach";
import { attachExport } from "../export/attach";

interface Composition {
  controller: AppController;
  area: DocumentArea;
  slots: ShellSlots;
}

function compose(): Composition {
  // The actions and the update centre need the controller; its start-up
  // hooks reach them once they exist.
  let actions: ActionManager | null = null;
  let updates: UpdateCenter | null = null;
  const controller = new AppController();
  const area = new DocumentArea();
  area.attach(controller);
  const tools = attachTools(controller);
  area.useTools(tools);
  const protection = attachProtection(controller);
  const signing = attachSigning(controller);
  const create = attachCreate(controller);
  const onlineArea = attachOnline(controller);
  const home = attachHome(controller, {
    create,
    catalogPanel: () => onlineArea.catalogPanel("full"),
    myDocumentsPanel: () => onlineArea.esign.myDocumentsPanel(),
    requestEsignatures: () => onlineArea.esign.requestFromHome(),
    stowboxPanel: () => onlineArea.stowbox.panel(),
    moveToStowbox: (entry, show) => void onlineArea.stowbox.moveToStowbox(entry, show),
  });
  const exporting = attachExport(controller, () => tools.recognizeAll());
  controller.plug({
    startup: {
      scheduleUpdateCheck: () => updates?.schedule(),
      probeClipboard: () => probeClipboardKind(),
      registerKeys: () => (actions ? registerPageShortcuts(actions) : undefined),
      routeMenu: (id) => actions?.routeMenu(id),
    },
  });
  const propertiesProtection: PropertiesProtection = {
    securitySummary: (security, pending) => {
      const summary = securitySummary(security, pending);
      return { ...summary, openPassword: summary.openPassword === "Yes" };
    },
    unreadableSecurity,
    changeSecurity: () => protection.protect(),
    readerRights: {
      readerRightsParams: (tab, kind) => readerRightsParams(tab, kind),
      refreshSecurityInfo: async (docId, bytes) => {
        const security = await client.readSecurityInfo(bytes);
        if (controller.tab(docId)) controller.updateTab(docId, { security });
      },
    },
  };
  const properties = attachProperties(controller, propertiesProtection);
  const center = new UpdateCenter(controller, {
    updater: bridgeUpdater,
    appVersion: async () => (await shell.getAppConfig()).appVersion,
    log: (message, detail) => controller.log(message, detail),
    beforeRelaunch: () => closeUnsavedTabs(controller),
    showNotice: (message) => controller.showNotice({ tone: "info", message }),
  });
  updates = center;
  actions = createAppActions({
    controller,
    area,
    openUrl: (url) => opener.openUrl(url),
    checkForUpdates: () => void center.checkFromMenu(),
    protect: (docId) => protection.protect(docId),
    openProperties: () => void properties.flow.open(),
    readerExtended: (kind) => void properties.readerExtended?.(kind),
    certify: () => signing.certify(),
    share: () => void shareActiveDocument(controllerShareHost(controller)),
    exportAs: (docId, format, useDefaultOptions) => exporting.exportTab(docId, format, useDefaultOptions),
    saveToStowbox: (docId) => void onlineArea.stowbox.saveToStowbox(docId),
  });
  area.useActions(actions);
  const areaSlots = area.slots;
  const slots: ShellSlots = {
    ...areaSlots,
    actions,
    home: home.home,
    account: () => onlineArea.menu(),
    toolsPanel: (tab) => tools.panel(tab, create.toolsRow(), onlineArea.catalogPanel("mini"), () => controller.startEsignatureRequest()),
    // The panel's size is read at each render.
    get thumbSize() {
      return areaSlots.thumbSize;
    },
    dialogs: {
      ...areaSlots.dialogs,
      ...protection.dialogs,
      ...tools.dialogs,
      ...signing.dialogs,
      ...create.dialogs,
      ...exporting.dialogs,
      ...onlineArea.esign.dialogs,
      ...onlineArea.stowbox.dialogs,
      [PROPERTIES_SLOT]: () => properties.render(),
      [READER_RIGHTS_SLOT]: (request, slot) => properties.renderReaderRights(request, slot),
      [UPDATE_PROMPT_SLOT]: (request, slot) => {
        const r = request as Pending<UpdatePromptRequest>;
        const answer = (a: UpdatePromptAnswer) => (slot as DialogRequest<object, UpdatePromptAnswer>).resolve(a);
        return (
          <UpdatePromptDialog
            version={r.version}
            onUpdate={() => answer("update")}
            onRemindLater={() => answer("later")}
            onSkip={() => answer("skip")}
          />
        );
      },
    },
  };
  return { controller, area, slots };
}

export function App() {
  const [{ controller, area, slots }] = useState(compose);
  // Under automation (end-to-end tests) the controller is reachable from the page.
  if (navigator.webdriver) Object.assign(window, { __qvController: controller, __qvDocumentArea: area });
  useEffect(() => () => controller.dispose(), [controller]);
  return <AppRoot controller={controller} slots={slots} />;
}
