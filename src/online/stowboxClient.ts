// Requests to Stowbox, the service's PDF storage. Every request carries the
// bearer token; ids are URL-encoded into the paths.

import { serviceErrorStatus, type ServicePort } from "./servicePort";

export interface CloudFile {
  id: string;
  name: string;
  sizeBytes: number;
  modifiedAt: string | number;
  etag: string;
}

export interface VaultQuota {
  accountId: string;
  usedBytes: number;
  limitBytes: number;
}

// A downloaded file, with what is known to check it by.
export interface Download {
  bytes: Uint8Array;
  etag: string;
  pageCount?: number;
}

export const VAULT_FILES_PATH = "/api/vault/files";
export const VAULT_QUOTA_PATH = "/api/vault/quota";

const NAME_SAFE = /^[A-Za-z0-9!#$&+\-.^_`|~]$/;

// The X-Vault-Name header: printable ASCII as it is, anything else as
// UTF-8'' and percent-encoded bytes.
export function encodeVaultName(name: string): string {
  if (/^[\x20-\x7e]*$/.test(name)) return name;
  let out = "UTF-8''";
  for (const byte of new TextEncoder().encode(name)) {
    const ch = String.fromCharCode(byte);
    out += byte < 0x80 && NAME_SAFE.test(ch) ? ch : `%${byte.toString(16).toUpperCase().padStart(2, "0")}`;
  }
  return out;
}

export function isCloudFile(v: unknown): v is CloudFile {
  if (typeof v !== "object" || v === null) return false;
  const f = v as Record<string, unknown>;
  return (
    typeof f.id === "string" &&
    typeof f.name === "string" &&
    typeof f.sizeBytes === "number" &&
    (typeof f.modifiedAt === "string" || typeof f.modifiedAt === "number") &&
    typeof f.etag === "string"
  );
}

function cloudFile(v: unknown, what: string): CloudFile {
  if (!isCloudFile(v)) throw new Error(`Stowbox answered ${what} without a valid file record`);
  return v;
}

function quota(v: unknown): VaultQuota {
  const q = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  if (typeof q.accountId !== "string" || typeof q.usedBytes !== "number" || typeof q.limitBytes !== "number") {
    throw new Error("Stowbox answered the quota request without a valid quota record");
  }
  return { accountId: q.accountId, usedBytes: q.usedBytes, limitBytes: q.limitBytes };
}

// An entity-tag mismatch: the file changed on the server.
export function isVaultConflict(e: unknown): boolean {
  return serviceErrorStatus(e) === 412;
}

export function isStorageFull(e: unknown): boolean {
  return serviceErrorStatus(e) === 413;
}

const filePath = (id: string) => `${VAULT_FILES_PATH}/${encodeURIComponent(id)}`;

export class StowboxClient {
  constructor(private readonly port: ServicePort) {}

  async listFiles(): Promise<CloudFile[]> {
    const answer = await this.port.docFetch(VAULT_FILES_PATH, { method: "GET", expectAuth: true });
    if (!Array.isArray(answer)) throw new Error("Stowbox answered the file list with something other than a list");
    return answer.filter(isCloudFile);
  }

  async getQuota(): Promise<VaultQuota> {
    return quota(await this.port.docFetch(VAULT_QUOTA_PATH, { method: "GET", expectAuth: true }));
  }

  async getMetadata(id: string): Promise<CloudFile> {
    return cloudFile(await this.port.docFetch(filePath(id), { method: "GET", expectAuth: true }), "the metadata request");
  }

  downloadContent(id: string): Promise<Uint8Array> {
    return this.port.docFetchBytes(`${filePath(id)}/content`, { method: "GET", expectAuth: true });
  }

  // The metadata first (for the etag), then the content, refused when its
  // length is not the file's size (an answer cut off on the way). The page
  // count comes along when the service tells it.
  async download(id: string): Promise<Download> {
    const meta = await this.getMetadata(id);
    const bytes = await this.downloadContent(id);
    if (bytes.byteLength !== meta.sizeBytes) {
      throw new Error(`Stowbox answered ${bytes.byteLength} bytes for a file of ${meta.sizeBytes}`);
    }
    const pages = (meta as { pageCount?: unknown }).pageCount;
    return Number.isInteger(pages) && (pages as number) > 0 ? { bytes, etag: meta.etag, pageCount: pages as number } : { bytes, etag: meta.etag };
  }

  async uploadNew(name: string, bytes: Uint8Array): Promise<CloudFile> {
    const answer = await this.port.docFetch(VAULT_FILES_PATH, {
      method: "POST",
      headers: { "X-Vault-Name": encodeVaultName(name), "Content-Type": "application/pdf" },
      body: bytes,
      expectAuth: true,
    });
    return cloudFile(answer, "the upload");
  }

  async replaceContent(id: string, bytes: Uint8Array, etag: string): Promise<CloudFile> {
    const answer = await this.port.docFetch(`${filePath(id)}/content`, {
      method: "PUT",
      headers: { "Content-Type": "application/pdf", "If-Match": etag },
      body: bytes,
      expectAuth: true,
    });
    return cloudFile(answer, "the content upload");
  }

  async rename(id: string, name: string): Promise<void> {
    await this.port.docFetch(filePath(id), { method: "PATCH", body: JSON.stringify({ name }), expectAuth: true });
  }

  async remove(id: string): Promise<void> {
    await this.port.docFetch(filePath(id), { method: "DELETE", expectAuth: true });
  }

  // List and quota together.
  async refresh(): Promise<{ files: CloudFile[]; quota: VaultQuota }> {
    const [files, q] = await Promise.all([this.listFiles(), this.getQuota()]);
    return { files, quota: q };
  }
}
