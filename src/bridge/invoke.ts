// The one place that talks to the native bridge. The page-side shim, injected
// by the program, exposes window.__QVPDF__; byte buffers cross as Uint8Array.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Transport {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten | Promise<Unlisten>;
}

declare global {
  interface Window {
    __QVPDF__?: Transport;
  }
}

let override: Transport | null = null;

// Replaces the transport (tests record or fake the bridge with it); null restores the shim.
export function setTransport(t: Transport | null): void {
  override = t;
}

function transport(): Transport {
  if (override) return override;
  const shim = typeof window !== "undefined" ? window.__QVPDF__ : undefined;
  if (!shim) throw new Error("the native bridge is not available");
  return shim;
}

// Calls a back-end command; rejects with the back end's error text.
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await transport().invoke(command, args)) as T;
}

// Subscribes to a back-end event; resolves to the function that unsubscribes.
export async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  return await transport().listen(event, handler);
}
