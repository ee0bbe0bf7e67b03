// A stand-in bridge for tests: records every call and answers from handlers.
import { setTransport, type EventHandler, type Transport } from "../bridge/invoke";

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: RecordedCall[];
  handlers: Record<string, CommandHandler>;
  emit(event: string, payload: unknown): void;
  commands(): string[];
  uninstall(): void;
}

// Installs a recording transport; a command without a handler rejects with
// "unknown command NAME", as a missing back-end command would.
export function installFakeBridge(handlers: Record<string, CommandHandler> = {}): FakeBridge {
  const listeners = new Map<string, Set<EventHandler>>();
  const fake: FakeBridge = {
    calls: [],
    handlers,
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    commands() {
      return fake.calls.map((c) => c.command);
    },
    uninstall() {
      setTransport(null);
    },
  };
  const transport: Transport = {
    async invoke(command, args = {}) {
      fake.calls.push({ command, args });
      const handler = fake.handlers[command];
      if (!handler) throw `unknown command ${command}`;
      return await handler(args);
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set<EventHandler>();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  setTransport(transport);
  return fake;
}
