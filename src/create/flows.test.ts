import { describe, expect, it } from "vitest";
import { loadPdf, makePdf, makeSignedPdf, pageTags } from "../testing/pdfs";
import { FILE_EXISTS } from "./convert";
import { CREATE_FALLBACKS, CreateFlows, type CreateAction, type CreateBackend, type CreateHost, type WebPageChoice } from "./flows";
import { createItemBlock, opensUpwards, STORE_BUILD_REASON, CLIPBOARD_EMPTY_REASON } from "./CreateMenu";
import { progressToast } from "./attach";

interface Run {
  events: string[];
  opened: { name: string; bytes: Uint8Array }[];
}

type Setup = {
  picks?: string[] | null | Error;
  webPage?: WebPageChoice | null;
  combineAnswer?: Uint8Array | null;
  combineSigned?: boolean;
  backend?: Partial<CreateBackend>;
  files?: Record<string, Uint8Array>;
};

async function run(action: CreateAction | "combine", setup: Setup = {}): Promise<Run> {
  const events: string[] = [];
  const opened: Run["opened"] = [];
  const files = setup.files ?? {};
  const host: CreateHost = {
    openBytesTab: async (bytes, name) => {
      opened.push({ name, bytes });
      events.push(`open ${name}`);
    },
    openPath: (path) => events.push(`openPath ${path}`),
    showError: (m) => events.push(`error ${m}`),
    showNotice: (m, tone) => events.push(`${tone} ${m}`),
    setProgress: (p) => events.push(p ? `progress ${p.done}/${p.total} ${p.label}`.trimEnd() : "progress off"),
    setBusy: (t) => events.push(t ? `busy ${t}` : "busy off"),
    pickFiles: async (supportedOnly) => {
      events.push(`pick ${supportedOnly ? "supported" : "any"}`);
      if (setup.picks instanceof Error) throw setup.picks;
      return setup.picks === undefined ? null : setup.picks;
    },
    askWebPage: async (initial) => {
      events.push(`ask web page ${JSON.stringify(initial)}`);
      return setup.webPage ?? null;
    },
    askCombine: async (paths) => {
      events.push(`combine dialog ${paths.join(",")}`);
      return setup.combineAnswer ?? null;
    },
    confirmSignatureLoss: async (names) => {
      events.push(`signed ${names.join(",")}`);
      return setup.combineSigned ?? false;
    },
    showHomeSection: (section) => events.push(`home ${section}`),
    log: () => {},
  };
  const backend: CreateBackend = {
    readDocumentBytes: async (path) => {
      const f = files[path];
      if (!f) throw new Error("No such file or directory (os error 2)");
      return f;
    },
    decryptDocumentBytes: async (bytes) => bytes,
    pdfAsShown: async () => {
      throw new Error("the document does not read");
    },
    textFileToPdf: async () => makePdf({ pages: 1 }, "text-"),
    rtfFileToPdf: async () => makePdf({ pages: 1 }, "rtf-"),
    imageToPdf: async () => makePdf({ pages: 1 }, "image-"),
    imageDimensions: async () => ({ width: 1, height: 1 }),
    saveNewDocument: async (path) => {
      if (files[path]) throw new Error(FILE_EXISTS);
      events.push(`write ${path}`);
    },
    pathExists: async (path) => path in files,
    createPdfFromWebPage: async (url, setup) => {
      events.push(`web ${url} ${setup.paper} ${setup.marginPts}`);
      return makePdf({ pages: 1 }, "web-");
    },
    createPdfFromClipboard: async () => makePdf({ pages: 1 }, "clip-"),
    createPdfFromCapture: async (kind) => {
      events.push(`capture ${kind}`);
      return null;
    },
    createPdfPortfolio: async (items) => {
      events.push(`portfolio ${items.map((i) => i.name).join(",")}`);
      return makePdf({ pages: 1 }, "portfolio-");
    },
    onPortfolioProgress: async () => () => events.push("unlisten"),
    scan: async () => ({ ok: true, paths: [] }),
    ...setup.backend,
  };
  const flows = new CreateFlows(host, backend);
  await (action === "combine" ? flows.combine() : flows.runCreateAction(action));
  return { events, opened };
}

const four = ["/f/1.pdf", "/f/2.pdf", "/f/3.pdf", "/f/4.pdf"];

describe("the creation flows", () => {
  it("follow each action to its tab, notice or error", async () => {
    const pdf = await makePdf({ pages: 1 });
    const files = Object.fromEntries(four.map((p) => [p, pdf]));
    const cases: [string, CreateAction | "combine", Setup, string[]][] = [
      ["blank page", "blank", {}, ["open Untitled.pdf"]],
      ["my documents", "space", {}, ["home my-documents"]],
      ["from file, nothing chosen", "from_file", { picks: null }, ["pick supported"]],
      ["from file, an empty choice", "from_file", { picks: [] }, ["pick supported"]],
      ["from file, two files: no progress", "from_file", { picks: four.slice(0, 2), files }, ["pick supported", "open Untitled.pdf", "progress off"]],
      [
        "from file, four files: progress by name",
        "from_file",
        { picks: four, files },
        ["pick supported", "progress 1/4 1.pdf", "progress 2/4 2.pdf", "progress 3/4 3.pdf", "progress 4/4 4.pdf", "open Untitled.pdf", "progress off"],
      ],
      ["from file, a missing file", "from_file", { picks: ["/f/gone.pdf"] },
        ["pick supported", "error We couldn't find this file. It may have been moved or deleted. Choose Open to locate it again.", "progress off"]],
      ["from file, the picker fails", "from_file", { picks: new Error("boom") }, ["pick supported", `error ${CREATE_FALLBACKS.from_file}`]],
      ["web page cancelled", "web_page", { webPage: null }, ['ask web page {"url":"","paper":"letter"}']],
      [
        "web page on A4",
        "web_page",
        { webPage: { url: "https://example.com", paper: "a4" } },
        ['ask web page {"url":"","paper":"letter"}', "busy Creating a PDF from “https://example.com”…", "web https://example.com a4 36", "open Untitled.pdf", "busy off"],
      ],
      [
        "web page fails",
        "web_page",
        { webPage: { url: "https://example.com", paper: "letter" }, backend: { createPdfFromWebPage: async () => Promise.reject(new Error("load failed")) } },
        ['ask web page {"url":"","paper":"letter"}', "busy Creating a PDF from “https://example.com”…", `error ${CREATE_FALLBACKS.web_page}`, "busy off"],
      ],
      [
        "web page answered with an error page",
        "web_page",
        {
          webPage: { url: "https://example.com/gone", paper: "letter" },
          backend: { createPdfFromWebPage: async () => Promise.reject("The page failed to load: the server answered 404 Not Found.") },
        },
        [
          'ask web page {"url":"","paper":"letter"}',
          "busy Creating a PDF from “https://example.com/gone”…",
          "error Couldn't create a PDF of this webpage. The page failed to load: the server answered 404 Not Found.",
          "busy off",
        ],
      ],
      ...[
        "The address answered that it sent a PDF, but its data is not a PDF.",
        "The PDF at this address is damaged or incomplete: it does not read as a whole file.",
        "The page took too long to load.",
      ].map((reason): [string, CreateAction, Setup, string[]] => [
        `web page refused: ${reason}`,
        "web_page",
        { webPage: { url: "https://example.com/doc.pdf", paper: "letter" }, backend: { createPdfFromWebPage: async () => Promise.reject(reason) } },
        [
          'ask web page {"url":"","paper":"letter"}',
          "busy Creating a PDF from “https://example.com/doc.pdf”…",
          `error Couldn't create a PDF of this webpage. ${reason}`,
          "busy off",
        ],
      ]),
      ["clipboard", "clipboard", {}, ["open Untitled.pdf"]],
      ["clipboard empty", "clipboard", { backend: { createPdfFromClipboard: async () => null } }, ["info There's nothing on the clipboard to make a PDF from."]],
      ["clipboard fails", "clipboard", { backend: { createPdfFromClipboard: async () => Promise.reject(new Error("x")) } }, [`error ${CREATE_FALLBACKS.clipboard}`]],
      ["window capture, nothing captured", "window_capture", {}, ["capture window"]],
      ["selection capture fails", "selection_capture", { backend: { createPdfFromCapture: async () => Promise.reject(new Error("x")) } }, [`error ${CREATE_FALLBACKS.capture}`]],
      ["scanner, the panel closed without scanning", "scanner", {}, []],
      ["scanner, two pages", "scanner", { files, backend: { scan: async () => ({ ok: true, paths: four.slice(0, 2) }) } }, ["open Untitled.pdf"]],
      ["scanner fails without a reason", "scanner", { backend: { scan: async () => ({ ok: false }) } }, [`error ${CREATE_FALLBACKS.scanner}`]],
      [
        "scanner, a scanned file cannot be read",
        "scanner",
        { backend: { scan: async () => ({ ok: true, paths: ["/gone.png"] }) } },
        ["error We couldn't find this file. It may have been moved or deleted. Choose Open to locate it again."],
      ],
      ["portfolio, two files", "portfolio", { picks: four.slice(0, 2), files }, ["pick any", "portfolio 1.pdf,2.pdf", "open Portfolio.pdf", "progress off"]],
      [
        "portfolio, four files: progress from 0",
        "portfolio",
        { picks: four, files },
        ["pick any", "progress 0/4", "portfolio 1.pdf,2.pdf,3.pdf,4.pdf", "open Portfolio.pdf", "unlisten", "progress off"],
      ],
      ["combine, nothing chosen", "combine", { picks: null }, ["pick supported"]],
      ["combine, the dialog closed", "combine", { picks: four.slice(0, 2) }, ["pick supported", "combine dialog /f/1.pdf,/f/2.pdf"]],
      ["combine, the picker fails", "combine", { picks: new Error("boom") }, ["pick supported", `error ${CREATE_FALLBACKS.picker}`]],
      ["combine, combined", "combine", { picks: ["/f/1.pdf"], combineAnswer: pdf }, ["pick supported", "combine dialog /f/1.pdf", "open Combined.pdf"]],
    ];
    for (const [what, action, setup, expected] of cases) expect((await run(action, setup)).events, what).toEqual(expected);
  });

  it("reports a capture it cannot turn into a page", async () => {
    const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47]);
    const { opened, events } = await run("screen_capture", {
      backend: {
        createPdfFromCapture: async () => png,
        imageDimensions: async () => ({ width: 0, height: 0 }),
      },
    });
    // A PNG too short to embed ends in the capture's sentence, not a crash.
    expect(opened).toEqual([]);
    expect(events).toEqual([`error ${CREATE_FALLBACKS.capture}`]);
  });

  it("writes each file for Create Multiple, opens the last and names the failures", async () => {
    const pdf = await makePdf({ pages: 1 }, "a-");
    const files = { "/d/a.pdf": pdf, "/d/a copy.pdf": pdf, "/d/b.pdf": pdf };
    const picks = ["/d/a.pdf", "/d/x.doc", "/d/b.pdf", "/d/c.key", "/d/n.txt"];
    const { events } = await run("multiple", { picks, files });
    expect(events).toEqual([
      "pick supported",
      "progress 0/5",
      "write /d/a copy (2).pdf",
      "progress 1/5 a.pdf",
      "progress 2/5 x.doc",
      "write /d/b copy.pdf",
      "progress 3/5 b.pdf",
      "progress 4/5 c.key",
      "write /d/n.pdf",
      "progress 5/5 n.txt",
      "openPath /d/n.pdf",
      'warning Couldn\'t create a PDF for these files: "x.doc", "c.key".',
      "progress off",
    ]);
  });

  it("opens one PDF from File as it is, and asks before combining a signed one", async () => {
    const one = await makePdf({ pages: 2 }, "s-");
    const signed = await makeSignedPdf();
    const files = { "/f/one.pdf": one, "/f/signed.pdf": signed };
    const alone = await run("from_file", { picks: ["/f/one.pdf"], files });
    expect(alone.opened.map((o) => o.bytes)).toEqual([one]);
    expect(alone.opened[0].bytes).toBe(one);
    const declined = await run("from_file", { picks: ["/f/one.pdf", "/f/signed.pdf"], files });
    expect(declined.events).toEqual(["pick supported", "signed signed.pdf", "progress off"]);
    const accepted = await run("from_file", { picks: ["/f/one.pdf", "/f/signed.pdf"], files, combineSigned: true });
    expect(accepted.events).toEqual(["pick supported", "signed signed.pdf", "open Untitled.pdf", "progress off"]);
    expect(pageTags(await loadPdf(accepted.opened[0].bytes))).toEqual(["s-1", "s-2", "?"]);
  });

  it("combines the chosen files for PDF from File in the order picked", async () => {
    const files = { "/f/a.pdf": await makePdf({ pages: 1 }, "a-"), "/f/b.pdf": await makePdf({ pages: 2 }, "b-") };
    const { opened } = await run("from_file", { picks: ["/f/b.pdf", "/f/t.txt", "/f/a.pdf"], files });
    expect(pageTags(await loadPdf(opened[0].bytes))).toEqual(["b-1", "b-2", "text-1", "a-1"]);
  });
});

describe("the Create menu", () => {
  it("greys items by clipboard, build and what is built", () => {
    const built = (a: CreateAction) => a !== "scanner";
    const cases: [CreateAction, "none" | "text", boolean, string | null][] = [
      ["clipboard", "none", false, CLIPBOARD_EMPTY_REASON],
      ["clipboard", "text", false, null],
      ["screen_capture", "none", true, STORE_BUILD_REASON],
      ["screen_capture", "none", false, null],
      ["scanner", "none", true, STORE_BUILD_REASON],
      ["scanner", "none", false, "Not available in this version."],
      ["web_page", "none", true, null],
      ["blank", "none", true, null],
    ];
    for (const [action, clip, store, reason] of cases) expect(createItemBlock(action, clip, store, built), `${action} ${clip} ${store}`).toBe(reason);
  });

  it("opens upwards only when the room below is less than its height and 8 pixels", () => {
    expect([opensUpwards(500, 300, 808), opensUpwards(500, 300, 807), opensUpwards(100, 300, 1000)]).toEqual([false, true, false]);
  });

  it("words the progress toast with the file's name when there is one", () => {
    expect(progressToast({ done: 1, total: 4, label: "a.pdf" })).toMatchObject({ message: "Creating PDF — 1 of 4 (a.pdf)", progress: 0.25 });
    expect(progressToast({ done: 2, total: 3, label: "" })).toMatchObject({ message: "Creating PDF — 2 of 3", progress: 0.67 });
  });
});
