// The guided wizard: a session asked of the service for a catalogue
// document, shown in the wizard window, and the hand-off of its finished
// document into a new tab.

import { isOnAllowedOrigin, type ServiceClient } from "./client";

export const WIZARD_OPEN_FAILED = "Couldn't open the generated document. Please try again.";

export interface WizardEntry {
  slug: string | null;
  generation: number;
}

export interface WizardDeps {
  client: ServiceClient;
  webAppOrigin(): Promise<string>;
  openWindow(url: string): Promise<void>;
}

export function createWizardSessions(deps: WizardDeps) {
  let generation = 0;
  let current: { slug: string; generation: number } | null = null;

  return {
    async openWizardWindow(slug: string): Promise<void> {
      if (!/^[A-Za-z0-9-]+$/.test(slug)) throw new Error(`openWizardWindow: invalid document slug: ${JSON.stringify(slug)}`);
      const answer = await deps.client.docFetch<{ url?: unknown }>("/v1/wizard-session", {
        method: "POST",
        body: JSON.stringify({ slug }),
        expectAuth: true,
      });
      const webApp = await deps.webAppOrigin();
      const url = answer?.url;
      // Not quoted in the error: a refused URL may carry a password.
      const onWebApp = typeof url === "string" && isOnAllowedOrigin(url, [webApp]);
      if (!onWebApp) throw new Error(`openWizardWindow: /v1/wizard-session returned a URL outside ${webApp}`);
      await deps.openWindow(url as string);
      generation += 1;
      current = { slug, generation };
    },
    takeCurrentWizardSlug(): WizardEntry {
      const entry = current ?? { slug: null, generation };
      current = null;
      return entry;
    },
    isCurrentWizardGeneration: (g: number): boolean => g === generation,
  };
}

export type WizardSessions = ReturnType<typeof createWizardSessions>;

// The wizard page's completion message: {type "quorvane:assembled", url} with
// the url on one of the service's origins; null for anything else.
export function parseAssembledMessage(payload: unknown, allowed: readonly string[]): { url: string } | null {
  if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return null;
  const { type, url } = payload as Record<string, unknown>;
  if (type !== "quorvane:assembled" || typeof url !== "string" || !url) return null;
  return isOnAllowedOrigin(url, allowed) ? { url } : null;
}

// "non-disclosure-agreement" → "Non Disclosure Agreement"; without a slug the
// URL's last path segment names it.
export function wizardDocumentTitle(slug: string | null, url: string): string {
  let raw = slug?.trim() ?? "";
  if (!raw) {
    try {
      const segment = new URL(url).pathname.split("/").filter(Boolean).pop() ?? "";
      raw = decodeURIComponent(segment).replace(/\.pdf$/i, "");
    } catch {
      raw = "";
    }
  }
  if (!raw) raw = "Document";
  const words = raw
    .split("-")
    .filter((w) => w.length > 0)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1));
  return words.join(" ") || "Document";
}

export interface HandOffDeps {
  allowedOrigins: readonly string[];
  docFetchBytes(url: string, options?: { expectAuth?: boolean }): Promise<Uint8Array>;
  openBytesTab(bytes: Uint8Array, name: string): Promise<number | undefined>;
  closeWizardWindow(): Promise<void>;
  registerLibraryEntry(docId: number | undefined, entry: { title: string; source: "wizard"; path: null }): void;
  takeCurrentWizardSlug(): WizardEntry;
  isCurrentWizardGeneration(generation: number): boolean;
  onSuccess(message: string): void;
  onError(error: unknown): void;
  onInvalid(payload: unknown): void;
  log(message: string, detail?: unknown): void;
}

export async function handleWizardAssembled(payload: unknown, deps: HandOffDeps): Promise<void> {
  const message = parseAssembledMessage(payload, deps.allowedOrigins);
  if (!message) {
    deps.onInvalid(payload);
    return;
  }
  const { slug, generation } = deps.takeCurrentWizardSlug();
  const title = wizardDocumentTitle(slug, message.url);
  let docId: number | undefined;
  try {
    const bytes = await deps.docFetchBytes(message.url);
    docId = await deps.openBytesTab(bytes, `${title}.pdf`);
  } catch (e) {
    deps.onError(e);
    return;
  }
  deps.registerLibraryEntry(docId, { title, source: "wizard", path: null });
  if (deps.isCurrentWizardGeneration(generation)) {
    try {
      await deps.closeWizardWindow();
    } catch (e) {
      deps.log("handleWizardAssembled: closeWizardWindow failed", e);
    }
  }
  deps.onSuccess(`${title} is ready — opened as a new tab.`);
}
