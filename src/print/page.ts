// The print page: shows a preview of each sheet as it is prepared, then asks
// for the system's print dialog over its window, for the chosen pages, one
// sheet each on the first page's paper. The back end draws each sheet's page
// image at 150 dpi while the job prints; the previews here are sized for the
// screen and released once they are out of view.

import { PRINT_PREPARATION_FAILED, renderPageLow, shell, windowPlugin } from "../bridge";
import { readPrintJob, type PageSize, type PrintJob } from "./request";

const PRINT_DPI = 150;
// The widest a sheet is shown (its screen style's limit).
const SHEET_MAX_CSS_PX = 1275;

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

// One sheet's preview: drawn for the width it is shown at on this screen
// (never past the print resolution), and released while out of view.
class Preview {
  private url: string | null = null;
  private drawing: Promise<void> | null = null;

  constructor(
    readonly img: HTMLImageElement,
    private readonly docId: number,
    private readonly index: number,
    private readonly widthPx: number,
  ) {}

  draw(): Promise<void> {
    if (this.url) return Promise.resolve();
    this.drawing ??= (async () => {
      try {
        const url = await renderPageLow(this.docId, this.index, this.widthPx);
        this.url = url;
        this.img.src = url;
        await this.img.decode();
      } finally {
        this.drawing = null;
      }
    })();
    return this.drawing;
  }

  release(): void {
    if (!this.url || this.drawing) return;
    URL.revokeObjectURL(this.url);
    this.url = null;
    this.img.removeAttribute("src");
  }
}

function previewWidth(win: Window, page: PageSize): number {
  const shown = Math.max(1, Math.min(SHEET_MAX_CSS_PX, win.innerWidth - 48)) * (win.devicePixelRatio || 1);
  return Math.max(1, Math.round(Math.min(shown, (page.width * PRINT_DPI) / 72)));
}

// Makes each sheet and draws its preview, one after another, counting them on
// the bar; sheets out of view give their previews up and draw them again
// when they come back.
async function prepareSheets(doc: Document, job: PrintJob, indices: number[], paper: PageSize): Promise<void> {
  const pages = doc.getElementById("pages");
  if (!pages) throw new Error("Print page container is missing");
  const win = doc.defaultView ?? window;
  const previews = new Map<Element, Preview>();
  const observer =
    typeof win.IntersectionObserver === "function"
      ? new win.IntersectionObserver(
          (entries) => {
            for (const entry of entries) {
              const preview = previews.get(entry.target);
              if (!preview) continue;
              if (entry.isIntersecting) void preview.draw().catch((e: unknown) => console.error("[print] preview failed", e));
              else preview.release();
            }
          },
          { rootMargin: "100% 0px" },
        )
      : null;
  for (const [done, index] of indices.entries()) {
    const page = job.sizes[index];
    const sheet = doc.createElement("div");
    sheet.className = "print-page";
    sheet.style.width = `${paper.width}pt`;
    sheet.style.height = `${paper.height}pt`;
    const s = Math.min(1, paper.width / page.width, paper.height / page.height);
    const img = doc.createElement("img");
    img.alt = "";
    img.style.width = `${page.width * s}pt`;
    img.style.height = `${page.height * s}pt`;
    // The sheet keeps its height on screen while its preview is released.
    img.style.aspectRatio = `${page.width} / ${page.height}`;
    sheet.appendChild(img);
    pages.appendChild(sheet);
    const preview = new Preview(img, job.docId, index, previewWidth(win, page));
    previews.set(sheet, preview);
    await preview.draw();
    observer?.observe(sheet);
    setBar(doc, `Preparing pages… ${done + 1} of ${indices.length}`);
  }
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

  try {
    await prepareSheets(doc, job, indices, paper);
  } catch (error) {
    showPreparationFailure(doc, error);
    return;
  }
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
