// Stand-ins for the Stowbox tests: a service port that behaves like the
// storage service (etags, 412 on a stale If-Match, offline), a file store
// that outlives a restart, and a clock whose timers run when told.

import type { ServiceError, ServiceErrorKind, ServicePort, ServiceRequest } from "../online/servicePort";
import type { MarkerFiles } from "../online/pendingMarker";
import type { VaultArtifact, VaultCache } from "../online/stowboxSync";
import type { SyncTimers } from "../online/syncEngine";

export function apiError(kind: ServiceErrorKind, status?: number, message = `${kind} ${status ?? ""}`): ServiceError {
  const e = new Error(message) as ServiceError;
  e.name = "ApiError";
  e.kind = kind;
  if (status !== undefined) e.status = status;
  return e;
}

export interface ServerFile {
  name: string;
  bytes: Uint8Array;
  etag: string;
}

export interface RecordedRequest {
  path: string;
  method: string;
  headers: Record<string, string>;
  body: ServiceRequest["body"];
  expectAuth: boolean;
}

export class FakeStowboxServer implements ServicePort {
  readonly files = new Map<string, ServerFile>();
  readonly requests: RecordedRequest[] = [];
  online = true;
  // Content answers stop half way.
  cutContent = false;
  // Content uploads applied whose answer is then lost, as a dropped connection loses it.
  lostAnswers = 0;
  accountId = "acct-1";
  // Requests whose path and method match wait for release() when set.
  hold?: (r: RecordedRequest) => boolean;
  private held: (() => void)[] = [];
  private etagCounter = 0;

  put(id: string, name: string, bytes: Uint8Array): string {
    const etag = this.nextEtag();
    this.files.set(id, { name, bytes, etag });
    return etag;
  }

  // The file changes on the server behind the client's back.
  touch(id: string, bytes = new Uint8Array([9, 9])): string {
    const f = this.files.get(id)!;
    f.bytes = bytes;
    f.etag = this.nextEtag();
    return f.etag;
  }

  release(): void {
    const waiting = this.held;
    this.held = [];
    for (const go of waiting) go();
  }

  puts(): RecordedRequest[] {
    return this.requests.filter((r) => r.method === "PUT");
  }

  async docFetch(path: string, options: ServiceRequest = {}): Promise<unknown> {
    return this.handle(path, options, false);
  }

  async docFetchBytes(path: string, options: ServiceRequest = {}): Promise<Uint8Array> {
    return (await this.handle(path, options, true)) as Uint8Array;
  }

  private nextEtag(): string {
    return `"e${++this.etagCounter}"`;
  }

  private record(id: string, f: ServerFile) {
    return { id, name: f.name, sizeBytes: f.bytes.length, modifiedAt: "2026-01-02T03:04:05Z", etag: f.etag };
  }

  private async handle(path: string, options: ServiceRequest, bytes: boolean): Promise<unknown> {
    const r: RecordedRequest = {
      path,
      method: options.method ?? "GET",
      headers: options.headers ?? {},
      body: options.body,
      expectAuth: options.expectAuth === true,
    };
    this.requests.push(r);
    if (this.hold?.(r)) await new Promise<void>((go) => this.held.push(go));
    if (!this.online) throw apiError("network", undefined, "network request failed");
    const m = /^\/api\/vault\/files(?:\/([^/]+))?(\/content)?$/.exec(path);
    if (path === "/api/vault/quota") return { accountId: this.accountId, usedBytes: 10, limitBytes: 100 };
    if (!m) throw apiError("unavailable", 404);
    const id = m[1] === undefined ? undefined : decodeURIComponent(m[1]);
    if (id === undefined) {
      if (r.method === "GET") return [...this.files].map(([fid, f]) => this.record(fid, f));
      const fid = `f${this.files.size + 1}`;
      this.put(fid, r.headers["X-Vault-Name"] ?? "", r.body as Uint8Array);
      return this.record(fid, this.files.get(fid)!);
    }
    const f = this.files.get(id);
    if (!f) throw apiError("unavailable", 404);
    if (m[2] && r.method === "GET") {
      if (!bytes) throw new Error("content asked as JSON");
      return this.cutContent ? f.bytes.subarray(0, f.bytes.length >> 1) : f.bytes;
    }
    if (m[2] && r.method === "PUT") {
      if (r.headers["If-Match"] !== f.etag) throw apiError("http", 412);
      f.bytes = r.body as Uint8Array;
      f.etag = this.nextEtag();
      if (this.lostAnswers > 0) {
        this.lostAnswers--;
        throw apiError("network", undefined, "the connection dropped");
      }
      return this.record(id, f);
    }
    if (r.method === "GET") return this.record(id, f);
    if (r.method === "PATCH") {
      f.name = (JSON.parse(r.body as string) as { name: string }).name;
      return undefined;
    }
    if (r.method === "DELETE") {
      this.files.delete(id);
      return undefined;
    }
    throw apiError("http", 405);
  }
}

// One store per token, as the service keeps one per account: a request goes
// to the store of the token it carries, and one without a known token is
// refused as the service refuses it. `sent` records every request's token.
export class StowboxPerToken implements ServicePort {
  readonly sent: { bearer: string | undefined; method: string; path: string }[] = [];
  constructor(readonly stores: ReadonlyMap<string, FakeStowboxServer>) {}

  async docFetch(path: string, options: ServiceRequest = {}): Promise<unknown> {
    return this.store(path, options).docFetch(path, options);
  }

  async docFetchBytes(path: string, options: ServiceRequest = {}): Promise<Uint8Array> {
    return this.store(path, options).docFetchBytes(path, options);
  }

  private store(path: string, options: ServiceRequest): FakeStowboxServer {
    this.sent.push({ bearer: options.bearer, method: options.method ?? "GET", path });
    const store = options.bearer === undefined ? undefined : this.stores.get(options.bearer);
    if (!store) throw apiError("unauthorized", 401);
    return store;
  }
}

// Files on "disk": kept across a simulated restart.
export class FakeDisk implements MarkerFiles, VaultCache {
  readonly files = new Map<string, Uint8Array>();
  failWrites = false;
  pdfOnly = false;

  async exists(path: string): Promise<boolean> {
    return this.files.has(path);
  }

  async read(path: string): Promise<Uint8Array> {
    const b = this.files.get(path);
    if (!b) throw new Error(`Could not read "${path}"`);
    return b;
  }

  async write(path: string, bytes: Uint8Array): Promise<void> {
    if (this.failWrites) throw new Error("disk full");
    this.files.set(path, bytes);
  }

  async contentPath(accountId: string, fileId: string): Promise<string> {
    return `/data/vault/${accountId}/${fileId}.pdf`;
  }

  // As the back end's cache: when pdfOnly is set, content that does not
  // begin as a PDF stands for content that does not open, and is refused
  // (the tests' tiny byte fixtures are not PDFs).
  async store(accountId: string, fileId: string, kind: VaultArtifact, bytes: Uint8Array): Promise<void> {
    const head = new TextDecoder("latin1").decode(bytes.subarray(0, 5));
    if (this.pdfOnly && kind === "content" && head !== "%PDF-") throw new Error("Stowbox answered something other than a PDF");
    await this.write(this.artifactPath(accountId, fileId, kind), bytes);
  }

  async remove(accountId: string, fileId: string, kind: VaultArtifact): Promise<void> {
    this.files.delete(this.artifactPath(accountId, fileId, kind));
  }

  private artifactPath(accountId: string, fileId: string, kind: VaultArtifact): string {
    return `/data/vault/${accountId}/${fileId}${kind === "content" ? ".pdf" : ".pending.json"}`;
  }

  text(path: string): string | undefined {
    const b = this.files.get(path);
    return b && new TextDecoder().decode(b);
  }
}

export class FakeClock implements SyncTimers {
  time = 1_000_000;
  private tasks: { at: number; fn: () => void; id: number }[] = [];
  private ids = 0;

  now(): number {
    return this.time;
  }

  setTimeout(fn: () => void, ms: number): unknown {
    const id = ++this.ids;
    this.tasks.push({ at: this.time + ms, fn, id });
    return id;
  }

  clearTimeout(handle: unknown): void {
    this.tasks = this.tasks.filter((t) => t.id !== handle);
  }

  // Moves time on to the next due task, runs it and lets promises settle.
  async runNext(): Promise<boolean> {
    this.tasks.sort((a, b) => a.at - b.at || a.id - b.id);
    const task = this.tasks.shift();
    if (!task) return false;
    this.time = Math.max(this.time, task.at);
    task.fn();
    await settle();
    return true;
  }

  pendingDelays(): number[] {
    return this.tasks.map((t) => t.at - this.time);
  }
}

// Lets chains of resolved promises run to their end.
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}
