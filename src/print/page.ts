// The print page: renders the chosen pages, one sheet each on the first
// page's paper, then asks for the system's print dialog.

import { renderPagesLow, shell, windowPlugin } from "../bridge";
import { renderInBatches } from "../document/pageBatches";
import { fitScale, PRINT_BATCH, PRINT_DECODES, readPrintJob, renderWidth } from "./request";

function setBar(doc: Document, title: string, hint = ""): void {
  const t = doc.getElementById("bar-title");
  const h = doc.getElementById("bar-hint");
  if (t) t.textContent = title;
  if (h) h.textContent = hint;
}

async function decoded(img: HTMLImageElement): Promise<void> {
  if (typeof img.decode === "function") await img.decode();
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
  try {
    const pageStyle = doc.createElement("style");
    // The page's policy admits styles carrying its nonce only.
    pageStyle.nonce = doc.querySelector<HTMLStyleElement>("style[nonce]")?.nonce ?? "";
    pageStyle.textContent = `@page { size: ${paper.width}pt ${paper.height}pt; margin: 0; }`;
    doc.head.appendChild(pageStyle);

    // The pages come in batches, drawn in parallel, the next ones while
    // these decode. Several images decode at once; the bar counts the sheets
    // whose image is decoded, in page order.
    const container = doc.getElementById("pages");
    if (!container) throw new Error("Print page container is missing");
    const wanted = indices.map((i) => ({ pageIndex: i, widthPx: renderWidth(job.sizes[i]) }));
    const decoding: Promise<void>[] = [];
    let done = 0;
    const oldestDecoded = async () => {
      await decoding.shift();
      done++;
      setBar(doc, `Preparing pages… ${done} of ${indices.length}`);
    };
    let made = 0;
    for await (const rendered of renderInBatches((pages) => renderPagesLow(job.docId, pages), wanted, PRINT_BATCH)) {
      if ("error" in rendered) throw new Error(rendered.error);
      const size = job.sizes[indices[made++]];
      const sheet = doc.createElement("div");
      sheet.className = "print-page";
      sheet.style.width = `${paper.width}pt`;
      sheet.style.height = `${paper.height}pt`;
      sheet.style.setProperty("--sheet-height", `${paper.height}pt`);
      const s = fitScale(size, paper);
      const img = doc.createElement("img");
      img.style.width = `${size.width * s}pt`;
      img.style.height = `${size.height * s}pt`;
      img.src = rendered.url;
      img.alt = "";
      sheet.appendChild(img);
      container.appendChild(sheet);
      const decode = decoded(img);
      decode.catch(() => {});
      decoding.push(decode);
      if (decoding.length >= PRINT_DECODES) await oldestDecoded();
    }
    while (decoding.length > 0) await oldestDecoded();
  } catch (error) {
    console.error("[print] preparation failed", error);
    setBar(doc, "Couldn't prepare printing", "A page could not be rendered. Close this window and try again.");
    return;
  }

  console.info("[print] path=native print_current_window");
  try {
    await shell.printCurrentWindow(paper.width, paper.height);
    setBar(doc, "Print", "Use the print dialog above. Close this window when you're done.");
  } catch (error) {
    console.error("[print] native print failed", error);
    setBar(doc, "Couldn't open the print dialog", "Close this window and try again.");
  }
}
