// The narrow view of the web service client that the Stowbox and e-sign
// modules need: two request functions and the error shape they throw. The
// account client supplies the real ones; tests pass stand-ins.

export type ServiceErrorKind =
  | "unauthorized"
  | "unavailable"
  | "http"
  | "network"
  | "token-unavailable"
  | "disallowed-origin";

export interface ServiceError extends Error {
  name: "ApiError";
  kind: ServiceErrorKind;
  status?: number;
}

export interface ServiceRequest {
  method?: string;
  body?: string | Uint8Array | FormData | null;
  headers?: Record<string, string>;
  expectAuth?: boolean;
  // The token to send instead of the keychain's (the account a document
  // belongs to, bound when it signed in).
  bearer?: string;
}

export interface ServicePort {
  // Parsed JSON of the answer, or undefined for 204.
  docFetch(path: string, options?: ServiceRequest): Promise<unknown>;
  docFetchBytes(path: string, options?: ServiceRequest): Promise<Uint8Array>;
}

export function isServiceError(e: unknown): e is ServiceError {
  return e instanceof Error && e.name === "ApiError" && typeof (e as { kind?: unknown }).kind === "string";
}

export function serviceErrorKind(e: unknown): ServiceErrorKind | undefined {
  return isServiceError(e) ? e.kind : undefined;
}

export function serviceErrorStatus(e: unknown): number | undefined {
  return isServiceError(e) ? e.status : undefined;
}
