// The print page: asks for the system's print dialog over its window, for
// the chosen pages, one sheet each on the first page's paper. The back end
// draws each sheet's page image while the job prints.

import { PRINT_PREPARATION_FAILED, shell, windowPlugin } from "../bridge";
import { readPrintJob } from "./request";

function setBar(doc: Document, title: string, hint = ""): void {
  const t = doc.getElementById("bar-title");
  const h = doc.getElementById("bar-hint");
  if (t) t.textContent = title;
  if (h) h.textContent = hint;
}

function showPreparationFailure(doc: Document, error: unknown): void {
  console.error("[print] preparation failed", error);
  setBar(doc, "Couldn't prepare printing", "A page could not be rendered. Close this window and try again.");
}

let closing = false;
function closeOnce(): void {
  if (closing) return;
  closing = true;
  void windowPlugin.close().catch((e: unknown) => console.error("[print] close failed", e));
}

export async function runPrintPage(doc: Document, query: string): Promise<void> {
  const job = readPrintJob(query);
  if (!job) {
    console.error("[print] invalid doc/pages params:", query);
    closeOnce();
    return;
  }
  const indices = job.range ?? job.sizes.map((_, i) => i);
  const paper = job.sizes[indices[0]];
  const pageStyle = doc.createElement("style");
  // The page's policy admits styles carrying its nonce only.
  pageStyle.nonce = doc.querySelector<HTMLStyleElement>("style[nonce]")?.nonce ?? "";
  pageStyle.textContent = `@page { size: ${paper.width}pt ${paper.height}pt; margin: 0; }`;
  doc.head.appendChild(pageStyle);

  await shell.onPrintFailed((error) => showPreparationFailure(doc, error)).catch((e: unknown) =>
    console.error("[print] could not listen for print failures", e),
  );
  console.info("[print] path=native print_current_window");
  try {
    await shell.printCurrentWindow({
      paperWidth: paper.width,
      paperHeight: paper.height,
      docId: job.docId,
      pageIndices: indices,
      pageSizes: indices.map((i) => [job.sizes[i].width, job.sizes[i].height]),
    });
    setBar(doc, "Print", "Use the print dialog above. Close this window when you're done.");
  } catch (error) {
    if (String(error).startsWith(PRINT_PREPARATION_FAILED)) {
      showPreparationFailure(doc, error);
      return;
    }
    console.error("[print] native print failed", error);
    setBar(doc, "Couldn't open the print dialog", "Close this window and try again.");
  }
}
