// The pending-upload marker kept beside a cloud file's cached copy: it says
// the cached bytes have not reached Stowbox yet, which etag they are based
// on, and which versions of the file this machine knows as its own.

export interface PendingMarker {
  etag: string;
  savedAt: number;
  // SHA-256 digests (hex) of the version the etag stands for and of every
  // upload this machine sent over it: the server holding one of them means
  // no one else changed the file since. Absent in older markers.
  known?: string[];
}

const DIGEST = /^[0-9a-f]{64}$/;

// The SHA-256 digest of a version's bytes, as the marker keeps it.
export async function versionDigest(bytes: Uint8Array): Promise<string> {
  const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes.slice()));
  return Array.from(hash, (b) => b.toString(16).padStart(2, "0")).join("");
}

export type MarkerReading = { status: "none" } | { status: "ok"; marker: PendingMarker } | { status: "corrupt" };

// The file operations reading a marker needs (host file services); markers
// are written through the vault cache.
export interface MarkerFiles {
  exists(path: string): Promise<boolean>;
  read(path: string): Promise<Uint8Array>;
}

export function markerPathFor(cachePath: string): string {
  return /\.pdf$/.test(cachePath) ? cachePath.replace(/\.pdf$/, ".pending.json") : `${cachePath}.pending.json`;
}

export function parseMarker(text: string): MarkerReading {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { status: "corrupt" };
  }
  if (typeof v !== "object" || v === null || Array.isArray(v)) return { status: "corrupt" };
  const m = v as Record<string, unknown>;
  if (typeof m.etag !== "string" || typeof m.savedAt !== "number") return { status: "corrupt" };
  // Digests that do not read are left out: the file then settles as it did before they were kept.
  const known = Array.isArray(m.known) ? m.known.filter((d): d is string => typeof d === "string" && DIGEST.test(d)) : [];
  return { status: "ok", marker: { etag: m.etag, savedAt: m.savedAt, known } };
}

// A marker that is there but cannot be read counts as corrupt, never as none.
export async function readMarker(files: MarkerFiles, cachePath: string): Promise<MarkerReading> {
  const path = markerPathFor(cachePath);
  try {
    if (!(await files.exists(path))) return { status: "none" };
    return parseMarker(new TextDecoder("utf-8", { fatal: true }).decode(await files.read(path)));
  } catch {
    return { status: "corrupt" };
  }
}

// The marker file's content.
export function markerBytes(marker: PendingMarker): Uint8Array {
  return new TextEncoder().encode(JSON.stringify({ etag: marker.etag, savedAt: marker.savedAt, known: marker.known ?? [] }));
}

// Reading markers and cached copies through the host file services.
export function hostMarkerFiles(host: {
  pathExists(path: string): Promise<boolean>;
  readDocumentBytes(path: string): Promise<Uint8Array>;
}): MarkerFiles {
  return {
    exists: (path) => host.pathExists(path),
    read: (path) => host.readDocumentBytes(path),
  };
}
