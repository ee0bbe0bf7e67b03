// The typed functions of the shell's own commands, the window framework's
// plugin commands (dialogs, opener, window, updater) and the shell's events.

import { invoke, listen, type Unlisten } from "./invoke";

// The web service's three origins (HTTPS), as configured.
export interface ServiceOrigins {
  api: string;
  site: string;
  webApp: string;
}

export interface AppConfig {
  apiBase: string;
  appVersion: string;
  storeBuild: boolean;
  serviceOrigins: ServiceOrigins;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title: string;
  kind?: MessageKind;
  buttons: string[];
}

export interface PrintRequest {
  docId: number;
  pageCount: number;
  pageSizes: [number, number][];
  range: string | null;
}

export interface DocContext {
  hasDoc: boolean;
  dirty: boolean;
  canUndo: boolean;
  canRedo: boolean;
  canRevert: boolean;
  hasPath: boolean;
  clipboardKind: "none" | "image" | "text";
}

export interface PrintSheets {
  paperWidth: number;
  paperHeight: number;
  docId: number;
  pageIndices: number[];
  pageSizes: [number, number][];
}

// The start of print_current_window's error when the pages cannot be drawn.
export const PRINT_PREPARATION_FAILED = "print preparation failed: ";

export const PDF_FILTER: DialogFilter = { name: "PDF", extensions: ["pdf"] };

export const shell = {
  appReady: (): Promise<void> => invoke("app_ready"),
  getAppConfig: (): Promise<AppConfig> => invoke<AppConfig>("get_app_config"),
  takePendingOpenFiles: (): Promise<string[]> => invoke<string[]>("take_pending_open_files"),
  closeMainWindow: (): Promise<void> => invoke("close_main_window"),
  openPrintWindow: (req: PrintRequest): Promise<void> => invoke("open_print_window", { ...req }),
  // From the print page: the system's print dialog for its own window, which
  // prints the pages (0-based, with their sizes in points) one sheet each.
  printCurrentWindow: (job: PrintSheets): Promise<void> => invoke("print_current_window", { ...job }),
  // A page could not be drawn while the job printed; the job was cancelled.
  onPrintFailed: (handler: (error: string) => void): Promise<Unlisten> =>
    listen("print-failed", (payload) => handler(String(payload))),
  setHasDirty: (dirty: boolean): Promise<void> => invoke("set_has_dirty", { dirty }),
  updateRecentsMenu: (recents: { path: string; name: string }[]): Promise<void> =>
    invoke("update_recents_menu", { recents }),
  setThemeChecked: (theme: string): Promise<void> => invoke("set_theme_checked", { theme }),
  setDocContext: (context: DocContext): Promise<void> => invoke("set_doc_context", { ...context }),

  onOpenFiles: (handler: (paths: string[]) => void): Promise<Unlisten> =>
    listen("open-files", (p) => handler(Array.isArray(p) ? (p as string[]) : [])),
  onCloseRequested: (handler: () => void): Promise<Unlisten> => listen("close-requested", () => handler()),
  onMenu: (handler: (id: string) => void): Promise<Unlisten> =>
    listen("menu", (p) => {
      if (typeof p === "string") handler(p);
    }),
};

// The system's file dialogs and message box. A path, a list of paths, or
// null when nothing was chosen; the message box answers the pressed button's
// label, or null when it was closed otherwise.
export const dialogs = {
  open: (options: OpenDialogOptions): Promise<string | string[] | null> =>
    invoke<string | string[] | null>("plugin:dialog|open", { options }),
  save: (options: SaveDialogOptions): Promise<string | null> => invoke<string | null>("plugin:dialog|save", { options }),
  message: (message: string, options: MessageOptions): Promise<string | null> =>
    invoke<string | null>("plugin:dialog|message", { message, ...options }),
};

export const opener = {
  openUrl: (url: string): Promise<void> => invoke("plugin:opener|open_url", { url }),
  revealItemInDir: (path: string): Promise<void> => invoke("plugin:opener|reveal_item_in_dir", { path }),
};

export const windowPlugin = {
  startDragging: (): Promise<void> => invoke("plugin:window|start_dragging"),
  close: (): Promise<void> => invoke("plugin:window|close"),
  toggleMaximize: (): Promise<void> => invoke("plugin:window|toggle_maximize"),
};

// An update the release feed offers; `rid` names it in the back end.
export interface UpdateOffer {
  rid: number;
  version: string;
  currentVersion: string;
}

const UPDATE_PROGRESS_EVENT = "updater://download-progress";

// The self-updater and the process: the feed's offer (null when current), the
// download and install of one offer, the restart.
export const updater = {
  check: (): Promise<UpdateOffer | null> => invoke<UpdateOffer | null>("plugin:updater|check"),
  downloadAndInstall: (rid: number): Promise<void> => invoke("plugin:updater|download_and_install", { rid }),
  onDownloadProgress: (handler: (payload: unknown) => void): Promise<Unlisten> => listen(UPDATE_PROGRESS_EVENT, handler),
  restart: (): Promise<void> => invoke("plugin:process|restart"),
};
