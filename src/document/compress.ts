// The compression flow: keep the optimised bytes only when they are smaller.

import type { DocInfo } from "../bridge/types";
import { formatByteSize } from "./format";

export interface CompressCallbacks {
  isCompressing(docId: number): boolean;
  markCompressing(docId: number): void;
  unmarkCompressing(docId: number): void;
  getOriginalBytes(docId: number): Promise<Uint8Array>;
  compress(bytes: Uint8Array): Promise<Uint8Array>;
  reload(docId: number, bytes: Uint8Array): Promise<DocInfo>;
  onReloaded(docId: number, info: DocInfo, bytes: Uint8Array): void;
  onToast(message: string): void;
  onError(error: string): void;
}

export const ALREADY_OPTIMIZED = "Already optimized — no savings";

export function compressedMessage(before: number, after: number): string {
  const p = before === 0 ? 0 : Math.round(((before - after) / before) * 100);
  return `Compressed: ${formatByteSize(before)} → ${formatByteSize(after)} (−${p}%)`;
}

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export async function compressDocument(docId: number, cb: CompressCallbacks): Promise<void> {
  if (cb.isCompressing(docId)) return;
  cb.markCompressing(docId);
  try {
    const before = await cb.getOriginalBytes(docId);
    const after = await cb.compress(before);
    let message = ALREADY_OPTIMIZED;
    if (after.length < before.length) {
      const info = await cb.reload(docId, after);
      cb.onReloaded(docId, info, after);
      message = compressedMessage(before.length, after.length);
    }
    cb.onToast(message);
  } catch (e) {
    cb.onError(errorText(e));
  } finally {
    cb.unmarkCompressing(docId);
  }
}
