// The program's one client of the web service, on the bridge and the page's
// fetch. Other areas send their requests through docFetch and docFetchBytes.

import { shell } from "../bridge/shell";
import { online } from "../bridge/online";
import { createClient } from "./client";

export const serviceClient = createClient({
  config: () => shell.getAppConfig(),
  getApiToken: () => online.getApiToken(),
  fetch: (url, init) => fetch(url, init),
  log: (message, detail) => console.warn(message, detail ?? ""),
});

export const docFetch = serviceClient.docFetch;
export const docFetchBytes = serviceClient.docFetchBytes;
export const probeCapability = serviceClient.probeCapability;
export const clearCapabilities = serviceClient.clearCapabilities;

export async function serviceOrigins() {
  return (await shell.getAppConfig()).serviceOrigins;
}
