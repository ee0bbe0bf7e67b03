// A recorded bridge for the application controller: the fake engine's
// document commands plus open by path, the file services, the shell's
// commands and the system dialogs, which answer from queues the test fills.

import { info as docInfo, installFakeEngine, type FakeEngine } from "./fakeEngine";

export interface AppBridge extends FakeEngine {
  // Answers of the message box, the open dialog and the save dialog, in order.
  messageAnswers: (string | null)[];
  openAnswers: (string | string[] | null)[];
  saveAnswers: (string | null)[];
  pending: string[];
  // Every message box shown: [title, text, buttons].
  messages: [string, string, string[]][];
  // Commands of a kind, in order.
  callsOf(command: string): Record<string, unknown>[];
}

export function installAppBridge(firstDocId = 1): AppBridge {
  const engine = installFakeEngine(firstDocId);
  let nextId = firstDocId;
  const bridge = Object.assign(engine, {
    messageAnswers: [] as (string | null)[],
    openAnswers: [] as (string | string[] | null)[],
    saveAnswers: [] as (string | null)[],
    pending: [] as string[],
    messages: [] as [string, string, string[]][],
    callsOf: (command: string) => engine.calls.filter((c) => c.command === command).map((c) => c.args),
  }) as AppBridge;
  const nothing = () => null;
  Object.assign(bridge.handlers, {
    open_document: async (a: Record<string, unknown>) => {
      const bytes = bridge.files.get(a.path as string);
      if (!bytes) throw "No such file or directory (os error 2)";
      const id = nextId++;
      bridge.open.set(id, bytes);
      return docInfo(id, bytes);
    },
    open_document_bytes: async (a: Record<string, unknown>) => {
      const id = nextId++;
      bridge.open.set(id, a.bytes as Uint8Array);
      return docInfo(id, a.bytes as Uint8Array);
    },
    save_document: (a: Record<string, unknown>) => {
      bridge.files.set(a.path as string, a.bytes as Uint8Array);
      return null;
    },
    file_size: (a: Record<string, unknown>) => bridge.files.get(a.path as string)?.length ?? 0,
    path_exists: (a: Record<string, unknown>) => bridge.files.has(a.path as string),
    make_security_bookmark: (a: Record<string, unknown>) => `bm:${a.path}`,
    save_recent_thumb: nothing,
    set_has_dirty: nothing,
    set_doc_context: nothing,
    update_recents_menu: nothing,
    set_theme_checked: nothing,
    app_ready: nothing,
    get_app_config: () => ({ apiBase: "https://api.example", appVersion: "1.9.5", storeBuild: false }),
    take_pending_open_files: () => bridge.pending.splice(0),
    close_main_window: nothing,
    open_print_window: nothing,
    "plugin:dialog|message": (a: Record<string, unknown>) => {
      bridge.messages.push([a.title as string, a.message as string, a.buttons as string[]]);
      return bridge.messageAnswers.length ? bridge.messageAnswers.shift()! : null;
    },
    "plugin:dialog|open": () => (bridge.openAnswers.length ? bridge.openAnswers.shift()! : null),
    "plugin:dialog|save": () => (bridge.saveAnswers.length ? bridge.saveAnswers.shift()! : null),
  });
  return bridge;
}

// Lets every pending promise chain run.
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}
