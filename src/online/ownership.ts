// Which account may send what. Every cloud tab, cached copy and pending
// upload belongs to the account that opened it; a request about one goes
// out only with that account's own token, taken from the signed-in
// account's binding at the moment the request starts, never from whatever
// the keychain holds by then. A document of no account (a local file) goes
// with the signed-in account's token.

import type { ServicePort, ServiceRequest } from "./servicePort";

export const OTHER_ACCOUNT = "belongs to another Stowbox account";

// Thrown instead of sending: the document's account is not the one signed in.
export class NotOwnerError extends Error {
  readonly kind = "token-unavailable" as const;
  constructor(owner: string | null) {
    super(owner === null ? "no Stowbox account is signed in" : `the document ${OTHER_ACCOUNT} (${owner})`);
    // Reads as the client's "no token" error wherever kinds are told apart.
    this.name = "ApiError";
  }
}

export interface Binding {
  accountId: string;
  token: string;
}

// The signed-in account and its token, known once its quota was read.
export class AccountBinding {
  private bound: Binding | null = null;
  private readonly listeners = new Set<(now: string | null, before: string | null) => void>();

  current(): string | null {
    return this.bound?.accountId ?? null;
  }

  bind(accountId: string, token: string): void {
    const before = this.current();
    this.bound = { accountId, token };
    if (before !== accountId) this.emit(accountId, before);
  }

  unbind(): void {
    const before = this.current();
    this.bound = null;
    if (before !== null) this.emit(null, before);
  }

  // Told of every change of the bound account (null: none).
  onChange(listener: (now: string | null, before: string | null) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The token a request about a document of `owner` carries (null: a
  // document of no account); throws NotOwnerError when it may not go out.
  tokenFor(owner: string | null): string {
    const b = this.bound;
    if (!b || (owner !== null && owner !== b.accountId)) throw new NotOwnerError(owner);
    return b.token;
  }

  // Whether a document of `owner` may go out now.
  mayAct(owner: string | null): boolean {
    return this.bound !== null && (owner === null || owner === this.bound.accountId);
  }

  private emit(now: string | null, before: string | null): void {
    for (const l of this.listeners) l(now, before);
  }
}

// The port whose every request carries the token for `owner` (see tokenFor),
// or is refused before anything is sent.
export function ownedPort(port: ServicePort, binding: AccountBinding, owner: () => string | null): ServicePort {
  const withToken = (options?: ServiceRequest): ServiceRequest => ({ ...options, bearer: binding.tokenFor(owner()) });
  return {
    docFetch: async (path, options) => port.docFetch(path, withToken(options)),
    docFetchBytes: async (path, options) => port.docFetchBytes(path, withToken(options)),
  };
}

const CACHE_PATH = /\/com\.quorvane\.pdfeditor\/vault\/([A-Za-z0-9._-]{1,128})\/[A-Za-z0-9._-]{1,128}\.pdf$/;

// The account whose cache holds a file: a cached cloud copy opened as a
// local file still belongs to its account.
export function ownerOfPath(path: string | null | undefined): string | null {
  const m = path ? CACHE_PATH.exec(path) : null;
  return m && m[1] !== "." && m[1] !== ".." ? m[1] : null;
}

// The account a tab's document belongs to, or null for a local document.
export function ownerOfTab(tab: { path: string | null; vault?: { accountId: string } }): string | null {
  return tab.vault?.accountId ?? ownerOfPath(tab.path);
}
