// The program's one client of the web service, on the bridge and the page's
// fetch. Other areas send their requests through docFetch and docFetchBytes.

import { shell } from "../bridge/shell";
import { online } from "../bridge/online";
import { createClient, type FetchOptions } from "./client";
import type { ServicePort, ServiceRequest } from "./servicePort";

export const serviceClient = createClient({
  config: () => shell.getAppConfig(),
  getApiToken: () => online.getApiToken(),
  fetch: (url, init) => fetch(url, init),
  log: (message, detail) => console.warn(message, detail ?? ""),
});

// The client as the narrow port the Stowbox and e-sign modules take; their
// bodies (text, bytes, forms) go to fetch unchanged.
const fetchOptions = (o?: ServiceRequest) => o as FetchOptions | undefined;
export const servicePort: ServicePort = {
  docFetch: (path, options) => serviceClient.docFetch(path, fetchOptions(options)),
  docFetchBytes: (path, options) => serviceClient.docFetchBytes(path, fetchOptions(options)),
};

export const docFetch = serviceClient.docFetch;
export const docFetchBytes = serviceClient.docFetchBytes;
export const probeCapability = serviceClient.probeCapability;
export const clearCapabilities = serviceClient.clearCapabilities;

export async function serviceOrigins() {
  return (await shell.getAppConfig()).serviceOrigins;
}
