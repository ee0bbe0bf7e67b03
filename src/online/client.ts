// The client of the web service: every request to it goes through docFetch
// (JSON) or docFetchBytes (bytes). The base address comes from the
// application configuration at each request, the bearer token from the
// keychain. The token goes only into the Authorization header: never into a
// message or a log line. No request waits forever: one that gets no answer,
// or whose answer stops arriving, fails as an unreachable server does.

import type { ServiceOrigins } from "../bridge/shell";
import { isSendableToken } from "./accessToken";
import { ApiError, kindOfStatus } from "./apiError";

// How long a request may wait and how much it may read.
export interface RequestLimits {
  // For the answer to begin: connecting, sending the body, the server's work.
  answerMs: number;
  // More time to send a body, per byte of it.
  sendMsPerByte: number;
  // Between two pieces of the answer's body.
  idleMs: number;
  // The largest body of a JSON answer and of a byte answer.
  jsonBytes: number;
  bytes: number;
}

export const REQUEST_LIMITS: RequestLimits = Object.freeze({
  answerMs: 30_000,
  sendMsPerByte: 1000 / (32 * 1024),
  idleMs: 30_000,
  jsonBytes: 16 * 1024 * 1024,
  bytes: 512 * 1024 * 1024,
});

export interface ClientDeps {
  config(): Promise<{ apiBase: string; serviceOrigins: ServiceOrigins }>;
  getApiToken(): Promise<string | null>;
  fetch(url: string, init: RequestInit): Promise<Response>;
  log(message: string, detail?: unknown): void;
  limits?: Partial<RequestLimits>;
}

// `bearer`: the token to send, in place of the keychain's.
export type FetchOptions = RequestInit & { expectAuth?: boolean; bearer?: string };

export interface ServiceClient {
  docFetch<T = unknown>(path: string, options?: FetchOptions): Promise<T | undefined>;
  docFetchBytes(pathOrUrl: string, options?: FetchOptions): Promise<Uint8Array>;
  // Whether the service offers the feature behind a path (cached unless
  // the answer was inconclusive).
  probeCapability(path: string): Promise<boolean>;
  // As probeCapability, but an inconclusive answer (time-out, network,
  // server error) throws its error instead of answering false.
  checkCapability(path: string): Promise<boolean>;
  clearCapabilities(): void;
  allowedOrigins(): Promise<string[]>;
}

export function originsOf(o: ServiceOrigins): string[] {
  return [o.site, o.api, o.webApp];
}

// Whether a URL parses, its origin is one of the service's and it carries no
// user info ("user:pw@", which the origin leaves out).
export function isOnAllowedOrigin(url: string, allowed: readonly string[]): boolean {
  try {
    const parsed = new URL(url);
    return parsed.username === "" && parsed.password === "" && allowed.includes(parsed.origin);
  } catch {
    return false;
  }
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === "string" ? e : "";
}

function bodySize(body: RequestInit["body"]): number {
  if (typeof body === "string") return body.length;
  if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return body.byteLength;
  if (body instanceof Blob) return body.size;
  if (body instanceof FormData) {
    let n = 0;
    for (const [, v] of body.entries()) n += typeof v === "string" ? v.length : v.size;
    return n;
  }
  return 0;
}

const seconds = (ms: number) => `${Math.round(ms / 1000)} s`;

// A request under way: its abort switch and why it was thrown.
class Flight {
  readonly abort = new AbortController();
  timedOut = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(caller: AbortSignal | null | undefined) {
    if (caller?.aborted) this.abort.abort();
    else caller?.addEventListener("abort", () => this.abort.abort(), { once: true });
  }

  // Aborts after ms unless settled first; the promise rejects then.
  async within<T>(ms: number, work: Promise<T>): Promise<T> {
    let expire!: (e: unknown) => void;
    const expired = new Promise<never>((_, reject) => (expire = reject));
    this.timer = setTimeout(() => {
      this.timedOut = true;
      this.abort.abort();
      expire(new Error("timed out"));
    }, ms);
    try {
      return await Promise.race([work, expired]);
    } finally {
      clearTimeout(this.timer);
    }
  }
}

export function createClient(deps: ClientDeps): ServiceClient {
  const capabilities = new Map<string, boolean>();
  const limits: RequestLimits = { ...REQUEST_LIMITS, ...deps.limits };

  async function base(): Promise<string> {
    return (await deps.config()).apiBase.replace(/\/+$/, "");
  }

  async function token(options: FetchOptions, who: string): Promise<string | null> {
    const expectAuth = !!options.expectAuth;
    if (options.bearer !== undefined) {
      if (!isSendableToken(options.bearer)) {
        throw new ApiError("the stored access token holds characters a request header cannot carry", "unauthorized");
      }
      return options.bearer;
    }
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
    // A token no header can carry is a bad token, not an unreachable service.
    if (value && !isSendableToken(value)) {
      throw new ApiError("the stored access token holds characters a request header cannot carry", "unauthorized");
    }
    return value || null;
  }

  async function send(label: string, url: string, options: FetchOptions, bearer: string | null, json: boolean) {
    const { expectAuth: _ignored, bearer: _given, ...init } = options;
    const headers = new Headers(init.headers);
    if (json && !headers.has("Accept")) headers.set("Accept", "application/json");
    if (typeof init.body === "string" && !headers.has("Content-Type")) headers.set("Content-Type", "application/json");
    if (bearer) headers.set("Authorization", `Bearer ${bearer}`);
    const flight = new Flight(init.signal);
    const wait = limits.answerMs + Math.ceil(bodySize(init.body) * limits.sendMsPerByte);
    let response: Response;
    try {
      response = await flight.within(wait, deps.fetch(url, { ...init, headers, signal: flight.abort.signal }));
    } catch (e) {
      if (flight.timedOut) throw new ApiError(`${label} did not answer within ${seconds(wait)}`, "network");
      throw new ApiError(messageOf(e) || "network request failed", "network");
    }
    if (!response.ok) {
      void response.body?.cancel().catch(() => undefined);
      throw new ApiError(`${label} responded with ${response.status}`, kindOfStatus(response.status), response.status);
    }
    return { response, flight };
  }

  // The whole body, at most `limit` bytes, each piece within the idle time.
  async function readBody(label: string, response: Response, flight: Flight, limit: number): Promise<Uint8Array> {
    const tooLarge = () => {
      flight.abort.abort();
      return new ApiError(`${label}'s response body is larger than ${limit} bytes`, "http", response.status);
    };
    const stalled = () => new ApiError(`${label} stopped answering for ${seconds(limits.idleMs)}`, "network");
    if (Number(response.headers.get("Content-Length") ?? 0) > limit) throw tooLarge();
    const reader = response.body?.getReader();
    if (!reader) return new Uint8Array(0);
    const chunks: Uint8Array[] = [];
    let total = 0;
    for (;;) {
      let piece: ReadableStreamReadResult<Uint8Array>;
      try {
        piece = await flight.within(limits.idleMs, reader.read());
      } catch (e) {
        if (flight.timedOut) throw stalled();
        throw e;
      }
      if (piece.done) break;
      total += piece.value.byteLength;
      if (total > limit) {
        void reader.cancel().catch(() => undefined);
        throw tooLarge();
      }
      chunks.push(piece.value);
    }
    if (chunks.length === 1) return chunks[0];
    const out = new Uint8Array(total);
    let at = 0;
    for (const c of chunks) {
      out.set(c, at);
      at += c.byteLength;
    }
    return out;
  }

  async function docFetch<T>(path: string, options: FetchOptions = {}): Promise<T | undefined> {
    const url = (await base()) + path;
    const bearer = await token(options, "docFetch");
    const { response, flight } = await send(path, url, options, bearer, true);
    if (response.status === 204) return undefined;
    const notJson = () => new ApiError(`${path}'s response body was not valid JSON`, "http", response.status);
    let body: Uint8Array;
    try {
      body = await readBody(path, response, flight, limits.jsonBytes);
    } catch (e) {
      if (e instanceof ApiError) throw e;
      throw notJson();
    }
    try {
      return JSON.parse(new TextDecoder().decode(body)) as T;
    } catch {
      throw notJson();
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
    const bearer = await token(options, "docFetchBytes");
    const { response, flight } = await send(pathOrUrl, url, options, bearer, false);
    try {
      return await readBody(pathOrUrl, response, flight, limits.bytes);
    } catch (e) {
      if (e instanceof ApiError) throw e;
      throw new ApiError(messageOf(e) || "could not read the response body as bytes", "network");
    }
  }

  async function checkCapability(path: string): Promise<boolean> {
    const known = capabilities.get(path);
    if (known !== undefined) return known;
    try {
      await docFetch(path);
      capabilities.set(path, true);
      return true;
    } catch (e) {
      if (!(e instanceof ApiError && e.kind === "unavailable")) throw e;
      capabilities.set(path, false);
      return false;
    }
  }

  async function probeCapability(path: string): Promise<boolean> {
    try {
      return await checkCapability(path);
    } catch {
      return false;
    }
  }

  return { docFetch, docFetchBytes, probeCapability, checkCapability, clearCapabilities: () => capabilities.clear(), allowedOrigins };
}
