// The legal-document catalogue: search, its capability probe, opening a
// document's wizard, and the service's pages opened in the browser.

import { ApiError, isApiError } from "./apiError";
import type { ServiceClient } from "./client";
import type { WizardSessions } from "./wizard";

export const CATALOG_SEARCH_PATH = "/v1/catalog/search";

export interface CatalogResult {
  slug: string;
  title: string;
  category: string;
  statesAvailable?: number;
}

export interface CatalogDeps {
  client: ServiceClient;
  wizard: WizardSessions;
  openUrl(url: string): Promise<void>;
  siteOrigin(): Promise<string>;
  log(message: string, detail?: unknown): void;
}

export interface OpenCatalogCallbacks {
  onUpgradeRequired(): void;
  onSignInRequired(): void;
  onError(error: unknown): void;
}

export function createCatalog(deps: CatalogDeps) {
  const openSite = async (path: string, what: string) => {
    try {
      await deps.openUrl(`${await deps.siteOrigin()}${path}`);
    } catch (e) {
      deps.log(`${what}: openUrl failed`, e);
    }
  };
  return {
    probeCatalogSearchCapability: (): Promise<boolean> => deps.client.probeCapability(CATALOG_SEARCH_PATH),
    async searchCatalog(query: string): Promise<CatalogResult[]> {
      const q = query.trim();
      if (!q) return [];
      const answer = await deps.client.docFetch<unknown>(`${CATALOG_SEARCH_PATH}?q=${encodeURIComponent(q)}`);
      return Array.isArray(answer) ? (answer as CatalogResult[]) : [];
    },
    async openCatalogDoc(slug: string, callbacks: OpenCatalogCallbacks): Promise<void> {
      try {
        await deps.wizard.openWizardWindow(slug);
      } catch (e) {
        deps.log("openCatalogDoc: could not open the wizard", e);
        if (e instanceof ApiError && e.status === 403) callbacks.onUpgradeRequired();
        else if (isApiError(e, "token-unavailable") || isApiError(e, "unauthorized")) callbacks.onSignInRequired();
        else callbacks.onError(e);
      }
    },
    openPricing: () => openSite("/pricing", "openPricing"),
    openCatalogDocOnSite: (slug: string) => openSite(`/documents/${slug}`, "openCatalogDocOnSite"),
    openCatalogBrowse: () => openSite("/documents", "openCatalogBrowse"),
    openCatalogLearnMore: () => openSite("", "openCatalogLearnMore"),
  };
}

export type Catalog = ReturnType<typeof createCatalog>;
