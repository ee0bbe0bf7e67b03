// The one error type of the web-service client, with a small set of kinds
// callers decide by (and the HTTP status when there was an answer).

export type ApiErrorKind = "unauthorized" | "unavailable" | "http" | "network" | "token-unavailable" | "disallowed-origin";

export class ApiError extends Error {
  override readonly name = "ApiError";
  constructor(
    message: string,
    readonly kind: ApiErrorKind,
    readonly status?: number,
  ) {
    super(message);
  }
}

// The kind of a non-success status.
export function kindOfStatus(status: number): ApiErrorKind {
  if (status === 401) return "unauthorized";
  if (status === 404 || status === 501) return "unavailable";
  return "http";
}

export function isApiError(e: unknown, kind?: ApiErrorKind): e is ApiError {
  return e instanceof ApiError && (kind === undefined || e.kind === kind);
}
