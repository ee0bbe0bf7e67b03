// The scanner session and its pages on the real bridge.

import * as client from "../bridge/client";
import { combinePdfs } from "../document/combine";
import type { ScanOutcome } from "../pages/pageCommands";
import { baseName, imageToPdf } from "../pages/sources";
import { runScannerSession, SCANNER_STALL_MS } from "./session";

export function scanWithPanel(): Promise<ScanOutcome> {
  return runScannerSession({
    openPanel: client.openScannerPanel,
    listen: client.onScannerEvent,
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    stallMs: SCANNER_STALL_MS,
  });
}

// The scanned images as one PDF, a page each, in order.
export async function scannedPagesToPdf(
  paths: readonly string[],
  backend: Pick<typeof client, "readDocumentBytes" | "imageToPdf"> = client,
): Promise<Uint8Array> {
  const sources = [];
  for (const path of paths) {
    const bytes = await backend.readDocumentBytes(path);
    sources.push({ name: baseName(path), bytes: await imageToPdf(path, bytes, backend.imageToPdf) });
  }
  return combinePdfs(sources);
}
