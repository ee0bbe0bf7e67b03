// The client of the web service: every request to it goes through docFetch
// (JSON) or docFetchBytes (bytes). The base address comes from the
// application configuration at each request, the bearer token from the
// keychain. The token goes only into the Authorization header: never into a
// message or a log line.

import type { ServiceOrigins } from "../bridge/shell";
import { ApiError, kindOfStatus } from "./apiError";

export interface ClientDeps {
  config(): Promise<{ apiBase: string; serviceOrigins: ServiceOrigins }>;
  getApiToken(): Promise<string | null>;
  fetch(url: string, init: RequestInit): Promise<Response>;
  log(message: string, detail?: unknown): void;
}

export type FetchOptions = RequestInit & { expectAuth?: boolean };

export interface ServiceClient {
  docFetch<T = unknown>(path: string, options?: FetchOptions): Promise<T | undefined>;
  docFetchBytes(pathOrUrl: string, options?: FetchOptions): Promise<Uint8Array>;
  // Whether the service offers the feature behind a path (cached unless
  // the answer was inconclusive).
  probeCapability(path: string): Promise<boolean>;
  clearCapabilities(): void;
  allowedOrigins(): Promise<string[]>;
}

export function originsOf(o: ServiceOrigins): string[] {
  return [o.site, o.api, o.webApp];
}

// Whether a URL parses and its origin is one of the service's.
export function isOnAllowedOrigin(url: string, allowed: readonly string[]): boolean {
  try {
    return allowed.includes(new URL(url).origin);
  } catch {
    return false;
  }
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === "string" ? e : "";
}

export function createClient(deps: ClientDeps): ServiceClient {
  const capabilities = new Map<string, boolean>();

  async function base(): Promise<string> {
    return (await deps.config()).apiBase.replace(/\/+$/, "");
  }

  async function token(expectAuth: boolean, who: string): Promise<string | null> {
    let value: string | null;
    try {
      value = await deps.getApiToken();
    } catch {
      if (expectAuth) throw new ApiError("could not read the stored access token from the keychain", "token-unavailable");
      deps.log(`${who}: could not read keychain token, continuing unauthenticated`);
      return null;
    }
    if (expectAuth && !value) {
      throw new ApiError("expected a stored access token, but none is available right now", "token-unavailable");
    }
    return value || null;
  }

  async function send(label: string, url: string, options: FetchOptions, bearer: string | null, json: boolean) {
    const { expectAuth: _ignored, ...init } = options;
    const headers = new Headers(init.headers);
    if (json && !headers.has("Accept")) headers.set("Accept", "application/json");
    if (typeof init.body === "string" && !headers.has("Content-Type")) headers.set("Content-Type", "application/json");
    if (bearer) headers.set("Authorization", `Bearer ${bearer}`);
    let response: Response;
    try {
      response = await deps.fetch(url, { ...init, headers });
    } catch (e) {
      throw new ApiError(messageOf(e) || "network request failed", "network");
    }
    if (!response.ok) throw new ApiError(`${label} responded with ${response.status}`, kindOfStatus(response.status), response.status);
    return response;
  }

  async function docFetch<T>(path: string, options: FetchOptions = {}): Promise<T | undefined> {
    const url = (await base()) + path;
    const bearer = await token(!!options.expectAuth, "docFetch");
    const response = await send(path, url, options, bearer, true);
    if (response.status === 204) return undefined;
    try {
      return (await response.json()) as T;
    } catch {
      throw new ApiError(`${path}'s response body was not valid JSON`, "http", response.status);
    }
  }

  async function allowedOrigins(): Promise<string[]> {
    return originsOf((await deps.config()).serviceOrigins);
  }

  async function docFetchBytes(pathOrUrl: string, options: FetchOptions = {}): Promise<Uint8Array> {
    let url: string;
    if (/^https?:\/\//i.test(pathOrUrl)) {
      if (!isOnAllowedOrigin(pathOrUrl, await allowedOrigins())) {
        throw new ApiError(
          `docFetchBytes will not fetch an absolute URL outside Quorvane's own origins: "${pathOrUrl}"`,
          "disallowed-origin",
        );
      }
      url = pathOrUrl;
    } else {
      url = (await base()) + pathOrUrl;
    }
    const bearer = await token(!!options.expectAuth, "docFetchBytes");
    const response = await send(pathOrUrl, url, options, bearer, false);
    try {
      return new Uint8Array(await response.arrayBuffer());
    } catch (e) {
      throw new ApiError(messageOf(e) || "could not read the response body as bytes", "network");
    }
  }

  async function probeCapability(path: string): Promise<boolean> {
    const known = capabilities.get(path);
    if (known !== undefined) return known;
    try {
      await docFetch(path);
      capabilities.set(path, true);
      return true;
    } catch (e) {
      if (e instanceof ApiError && e.kind === "unavailable") capabilities.set(path, false);
      return false;
    }
  }

  return { docFetch, docFetchBytes, probeCapability, clearCapabilities: () => capabilities.clear(), allowedOrigins };
}
