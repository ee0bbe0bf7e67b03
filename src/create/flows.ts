// The creation flows: each way of making a new PDF ends in a new untitled
// tab (or, for Create Multiple, files beside their sources), and each
// failure in the error banner with the flow's own sentence.

import * as client from "../bridge/client";
import { describeError } from "../bridge/errors";
import { CombineDeclined } from "../document/combine";
import type { CaptureKind, PageSetup } from "../bridge/types";
import {
  baseName,
  blankLetterPdf,
  convertAndCombine,
  convertEach,
  imagesToPdf,
  type ConvertDeps,
} from "./convert";
import { couldNotConvertNotice, NOTHING_ON_CLIPBOARD, type ScanOutcome } from "../pages/pageCommands";
import { scanWithPanel } from "../scanner/bridgeScanner";

export type CreateAction =
  | "from_file"
  | "screen_capture"
  | "window_capture"
  | "selection_capture"
  | "scanner"
  | "web_page"
  | "clipboard"
  | "blank"
  | "space"
  | "multiple"
  | "portfolio";

export const CREATE_FALLBACKS = {
  blank: "Couldn't create a blank PDF. Please try again.",
  from_file: "Couldn't create this PDF. Check the source file and try again.",
  multiple: "Couldn't create these PDFs. Check the source files and try again.",
  portfolio: "Couldn't create this portfolio. Check the selected files and try again.",
  web_page: "Couldn't create a PDF of this webpage. Check the address and your connection, then try again.",
  clipboard: "Couldn't create a PDF from the clipboard. Copy text or an image and try again.",
  capture: "Couldn't capture the screen. Check Screen Recording permission in System Settings and try again.",
  picker: "Couldn't open the file picker. Please try again.",
  scanner: "Couldn't scan the document. Check your scanner connection and try again.",
} as const;

// The back end's own sentences of why a web address gave no PDF (the page
// did not load, the PDF it sent is none or broken, a deadline passed), and
// the sentence they are shown after.
const WEB_PAGE_REASON =
  /^(?:The page failed to load: |The PDF at this address |The address answered |The page took too long to load\.|Rendering the page took too long\.|Could not generate the PDF from this page\.|A page is still being converted )/;
export const WEB_PAGE_FAILED = "Couldn't create a PDF of this webpage.";

export const UNTITLED = "Untitled.pdf";
export const COMBINED = "Combined.pdf";
export const PORTFOLIO = "Portfolio.pdf";

// Up to this many files convert without a progress toast.
const QUIET_FILE_COUNT = 3;

export interface CreationProgress {
  done: number;
  total: number;
  label: string;
}

export interface WebPageChoice {
  url: string;
  paper: PageSetup["paper"];
}

export interface CreateHost {
  openBytesTab(bytes: Uint8Array, name: string): Promise<unknown>;
  openPath(path: string): void;
  showError(message: string): void;
  showNotice(message: string, tone: "info" | "warning"): void;
  setProgress(progress: CreationProgress | null): void;
  setBusy(text: string | null): void;
  // The open dialog for several files, with or without the "Supported files"
  // filter; null or an empty list when nothing was chosen.
  pickFiles(supportedOnly: boolean): Promise<string[] | null>;
  askWebPage(initial: WebPageChoice): Promise<WebPageChoice | null>;
  // Shows the Combine dialog; resolves with its bytes, or null once closed.
  askCombine(paths: string[]): Promise<Uint8Array | null>;
  // Asks whether to combine the named signed files, whose signatures the result cannot keep.
  confirmSignatureLoss(names: string[]): Promise<boolean>;
  // The Home tab at one of its sections.
  showHomeSection(section: "my-documents"): void;
  log(message: string, detail?: unknown): void;
}

export type CreateBackend = Pick<
  typeof client,
  | "readDocumentBytes"
  | "decryptDocumentBytes"
  | "pdfAsShown"
  | "textFileToPdf"
  | "rtfFileToPdf"
  | "imageToPdf"
  | "imageDimensions"
  | "saveNewDocument"
  | "pathExists"
  | "createPdfFromWebPage"
  | "createPdfFromClipboard"
  | "createPdfFromCapture"
  | "createPdfPortfolio"
  | "onPortfolioProgress"
> & {
  // The native menu's word of a changed clipboard (absent in tests).
  onClipboardKind?: typeof client.onClipboardKind;
  // The scanner panel's session: the scanned files, or why there are none.
  scan(): Promise<ScanOutcome>;
};

export const bridgeCreateBackend: CreateBackend = {
  readDocumentBytes: client.readDocumentBytes,
  decryptDocumentBytes: client.decryptDocumentBytes,
  pdfAsShown: client.pdfAsShown,
  textFileToPdf: client.textFileToPdf,
  rtfFileToPdf: client.rtfFileToPdf,
  imageToPdf: client.imageToPdf,
  imageDimensions: client.imageDimensions,
  saveNewDocument: client.saveNewDocument,
  pathExists: client.pathExists,
  createPdfFromWebPage: client.createPdfFromWebPage,
  createPdfFromClipboard: client.createPdfFromClipboard,
  createPdfFromCapture: client.createPdfFromCapture,
  createPdfPortfolio: client.createPdfPortfolio,
  onPortfolioProgress: client.onPortfolioProgress,
  onClipboardKind: client.onClipboardKind,
  scan: scanWithPanel,
};

// The conversion layer bound to the bridge; PDFs lose an empty open password.
export function convertDeps(
  backend: CreateBackend,
  confirmSignatureLoss?: ConvertDeps["confirmSignatureLoss"],
  progress?: ConvertDeps["progress"],
): ConvertDeps {
  return {
    readBytes: (path) => backend.readDocumentBytes(path),
    imageToPdf: (bytes) => backend.imageToPdf(bytes),
    textFileToPdf: (path, kind, setup) => backend.textFileToPdf(path, kind, setup),
    rtfFileToPdf: (path, setup) => backend.rtfFileToPdf(path, setup),
    decrypt: (bytes) => backend.decryptDocumentBytes(bytes, ""),
    asShown: (bytes) => backend.pdfAsShown(bytes),
    confirmSignatureLoss,
    writeNew: (path, bytes) => backend.saveNewDocument(path, bytes),
    exists: (path) => backend.pathExists(path),
    progress,
  };
}

const CAPTURE_KINDS: Partial<Record<CreateAction, CaptureKind>> = {
  screen_capture: "screen",
  window_capture: "window",
  selection_capture: "selection",
};

export class CreateFlows {
  constructor(
    private readonly host: CreateHost,
    private readonly backend: CreateBackend = bridgeCreateBackend,
  ) {}

  private fail(error: unknown, fallback: string): void {
    this.host.showError(describeError(error, fallback));
  }

  private deps(progress?: ConvertDeps["progress"]): ConvertDeps {
    return convertDeps(this.backend, (names) => this.host.confirmSignatureLoss(names), progress);
  }

  // Progress for runs of more than three files.
  private progressFor(count: number): ConvertDeps["progress"] {
    if (count <= QUIET_FILE_COUNT) return undefined;
    return (done, total, label) => this.host.setProgress({ done, total, label });
  }

  async runCreateAction(action: CreateAction): Promise<void> {
    const capture = CAPTURE_KINDS[action];
    if (capture) return this.capture(capture);
    switch (action) {
      case "blank":
        return this.blank();
      case "from_file":
        return this.fromFiles();
      case "multiple":
        return this.each();
      case "portfolio":
        return this.portfolio();
      case "web_page":
        return this.webPage();
      case "clipboard":
        return this.clipboard();
      case "scanner":
        return this.scan();
      case "space":
        return this.host.showHomeSection("my-documents");
    }
  }

  // The scanned pages, converted and combined, as a new tab; a panel closed
  // without scanning creates nothing.
  private async scan(): Promise<void> {
    try {
      const outcome = await this.backend.scan();
      if (!outcome.ok) return this.fail(outcome.message ? new Error(outcome.message) : null, CREATE_FALLBACKS.scanner);
      if (outcome.paths.length === 0) return;
      await this.host.openBytesTab(await convertAndCombine(outcome.paths, this.deps()), UNTITLED);
    } catch (e) {
      this.fail(e, CREATE_FALLBACKS.scanner);
    }
  }

  private async blank(): Promise<void> {
    try {
      await this.host.openBytesTab(await blankLetterPdf(), UNTITLED);
    } catch (e) {
      this.fail(e, CREATE_FALLBACKS.blank);
    }
  }

  private async pick(supportedOnly: boolean, fallback: string): Promise<string[] | null> {
    try {
      const paths = await this.host.pickFiles(supportedOnly);
      return paths && paths.length > 0 ? paths : null;
    } catch (e) {
      this.fail(e, fallback);
      return null;
    }
  }

  private async fromFiles(): Promise<void> {
    const paths = await this.pick(true, CREATE_FALLBACKS.from_file);
    if (!paths) return;
    try {
      const bytes = await convertAndCombine(paths, this.deps(this.progressFor(paths.length)));
      await this.host.openBytesTab(bytes, UNTITLED);
    } catch (e) {
      if (e instanceof CombineDeclined) return;
      this.fail(e, CREATE_FALLBACKS.from_file);
    } finally {
      this.host.setProgress(null);
    }
  }

  private async each(): Promise<void> {
    const paths = await this.pick(true, CREATE_FALLBACKS.multiple);
    if (!paths) return;
    const progress = this.progressFor(paths.length);
    progress?.(0, paths.length, "");
    try {
      const { written, failed } = await convertEach(paths, this.deps(progress));
      if (written.length > 0) this.host.openPath(written[written.length - 1]);
      if (failed.length > 0) {
        this.host.log("create multiple: some files failed", failed);
        this.host.showNotice(couldNotConvertNotice(failed.map((f) => baseName(f.path))), "warning");
      }
    } catch (e) {
      this.fail(e, CREATE_FALLBACKS.multiple);
    } finally {
      this.host.setProgress(null);
    }
  }

  private async portfolio(): Promise<void> {
    const paths = await this.pick(false, CREATE_FALLBACKS.portfolio);
    if (!paths) return;
    let stop: (() => void) | null = null;
    try {
      if (paths.length > QUIET_FILE_COUNT) {
        this.host.setProgress({ done: 0, total: paths.length, label: "" });
        stop = await this.backend.onPortfolioProgress(({ done, total }) => this.host.setProgress({ done, total, label: "" }));
      }
      const items = [];
      for (const path of paths) items.push({ name: baseName(path), bytes: await this.backend.readDocumentBytes(path) });
      await this.host.openBytesTab(await this.backend.createPdfPortfolio(items), PORTFOLIO);
    } catch (e) {
      this.fail(e, CREATE_FALLBACKS.portfolio);
    } finally {
      stop?.();
      this.host.setProgress(null);
    }
  }

  private async webPage(): Promise<void> {
    const choice = await this.host.askWebPage({ url: "", paper: "letter" });
    if (!choice) return;
    this.host.setBusy(`Creating a PDF from “${choice.url}”…`);
    try {
      const bytes = await this.backend.createPdfFromWebPage(choice.url, { paper: choice.paper, marginPts: 36 });
      await this.host.openBytesTab(bytes, UNTITLED);
    } catch (e) {
      // Why the page gave no PDF (an error page's status, a refused address, a broken PDF) is said.
      const message = e instanceof Error ? e.message : typeof e === "string" ? e : "";
      if (WEB_PAGE_REASON.test(message)) return this.host.showError(`${WEB_PAGE_FAILED} ${message}`);
      this.fail(e, CREATE_FALLBACKS.web_page);
    } finally {
      this.host.setBusy(null);
    }
  }

  private async clipboard(): Promise<void> {
    try {
      const bytes = await this.backend.createPdfFromClipboard();
      if (bytes === null) {
        this.host.showNotice(NOTHING_ON_CLIPBOARD, "info");
        return;
      }
      await this.host.openBytesTab(bytes, UNTITLED);
    } catch (e) {
      this.fail(e, CREATE_FALLBACKS.clipboard);
    }
  }

  private async capture(kind: CaptureKind): Promise<void> {
    try {
      const png = await this.backend.createPdfFromCapture(kind);
      if (png === null) return;
      const { width, height } = await this.backend.imageDimensions(png, "png");
      await this.host.openBytesTab(await imagesToPdf([{ bytes: png, format: "png", width, height }]), UNTITLED);
    } catch (e) {
      this.fail(e, CREATE_FALLBACKS.capture);
    }
  }

  // The Home view's Combine: the files first, then the dialog.
  async combine(): Promise<void> {
    const paths = await this.pick(true, CREATE_FALLBACKS.picker);
    if (!paths) return;
    const bytes = await this.host.askCombine(paths);
    if (bytes) await this.host.openBytesTab(bytes, COMBINED);
  }
}
