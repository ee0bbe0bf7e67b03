// The online services of the front end: the web-service client (requests,
// errors, capabilities), the account session, the catalogue and the wizard.
export { ApiError, isApiError, kindOfStatus, type ApiErrorKind } from "./apiError";
export { createClient, isOnAllowedOrigin, type FetchOptions, type ServiceClient } from "./client";
export { clearCapabilities, docFetch, docFetchBytes, probeCapability, serviceClient, serviceOrigins } from "./service";
export { isSignedIn, type AccountSession, type AccountUser } from "./account";
export { attachOnline, type OnlineArea } from "./attach";
export { CatalogPanel, type CatalogPanelProps } from "./CatalogPanel";
export { createCatalog, type Catalog, type CatalogResult } from "./catalog";
