import { describe, expect, it } from "vitest";
import { UserFacingError } from "../bridge/errors";
import { greyPng as png, loadPdf, makePdf, pageTags, stubImageToPdf, TINY_JPEG, viewAtOffset } from "../testing/pdfs";
import { combineInOrder } from "./combineFiles";
import {
  blankLetterPdf,
  convertAndCombine,
  convertEach,
  FILE_EXISTS,
  fileKindOf,
  fileToPdfBytes,
  fitToLetter,
  imagesToPdf,
  pdfTargetPath,
  SUPPORTED_EXTENSIONS,
  type ConvertDeps,
} from "./convert";
import { normalizeWebAddress } from "./webAddress";

function sizesOf(doc: Awaited<ReturnType<typeof loadPdf>>) {
  return doc.getPages().map((p) => [Math.round(p.getWidth()), Math.round(p.getHeight())]);
}

// Files by path and a record of every call the conversions made.
function fakeDeps(files: Record<string, Uint8Array | Error>, onDisk: string[] = []) {
  const calls: string[] = [];
  const written = new Map<string, Uint8Array>();
  const disk = new Set(onDisk);
  const deps: ConvertDeps = {
    readBytes: async (path) => {
      calls.push(`read ${path}`);
      const f = files[path];
      if (f === undefined) throw new Error("No such file or directory (os error 2)");
      if (f instanceof Error) throw f;
      return f;
    },
    imageToPdf: async (bytes) => {
      calls.push("imageToPdf");
      return stubImageToPdf(bytes[0] === 0x89 ? bytes : png(20, 10));
    },
    textFileToPdf: async (path, kind, setup) => {
      calls.push(`text ${path} ${kind} ${setup.paper} ${setup.marginPts}`);
      return makePdf({ pages: 2 }, `${kind}-`);
    },
    rtfFileToPdf: async (path, setup) => {
      calls.push(`rtf ${path} ${setup.paper}`);
      return makePdf({ pages: 1 }, "rtf-");
    },
    writeNew: async (path, bytes) => {
      if (disk.has(path)) throw new Error(FILE_EXISTS);
      disk.add(path);
      written.set(path, bytes);
    },
    exists: async (path) => disk.has(path),
  };
  return { deps, calls, written, disk };
}

describe("file kinds and targets", () => {
  it("tells a file's kind by the text after its last dot, in any letter case", () => {
    const cases: [string, string][] = [
      ["/a/photo.HEIC", "image"],
      ["/a/scan.tiff", "image"],
      ["/a/b.c/report.PDF", "pdf"],
      ["/a/notes", "unsupported"],
      ["/a/.txt", "text"],
      ["/a/readme.markdown", "markdown"],
      ["/a/page.htm", "html"],
      ["/a/letter.rtf", "rtf"],
      ["/a/sheet.xlsx", "unsupported"],
      ["C:\\docs\\memo.TXT", "text"],
    ];
    expect(cases.map(([p]) => [p, fileKindOf(p)])).toEqual(cases);
    expect(SUPPORTED_EXTENSIONS.every((e) => fileKindOf(`x.${e}`) !== "unsupported")).toBe(true);
  });

  it("names the PDF beside its source", () => {
    const cases: [string, string][] = [
      ["/d/scan.png", "/d/scan.pdf"],
      ["/d/form.pdf", "/d/form copy.pdf"],
      ["/d/archive.tar.md", "/d/archive.tar.pdf"],
      ["/d/.txt", "/d/.txt.pdf"],
      ["/d/Form.PDF", "/d/Form copy.pdf"],
    ];
    expect(cases.map(([p]) => [p, pdfTargetPath(p)])).toEqual(cases);
  });

  it("fits images larger than Letter, keeps smaller ones a pixel to a point", () => {
    const cases: [[number, number], [number, number]][] = [
      [[400, 300], [400, 300]],
      [[612, 792], [612, 792]],
      [[2400, 3200], [594, 792]],
      [[1224, 792], [612, 396]],
      [[700, 100], [612, 87]],
    ];
    for (const [[w, h], [ew, eh]] of cases) {
      const s = fitToLetter(w, h);
      expect([Math.round(s.width), Math.round(s.height)], `${w}×${h}`).toEqual([ew, eh]);
    }
  });
});

describe("building pages", () => {
  it("makes one page per image at its fitted size, and a blank Letter page", async () => {
    const doc = await loadPdf(
      await imagesToPdf([
        { bytes: png(400, 300), format: "png", width: 400, height: 300 },
        { bytes: png(1300, 200), format: "png", width: 1300, height: 200 },
      ]),
    );
    expect(sizesOf(doc)).toEqual([
      [400, 300],
      [612, 94],
    ]);
    expect(sizesOf(await loadPdf(await blankLetterPdf()))).toEqual([[612, 792]]);
  });

  it("embeds images handed over as views into larger buffers (as bridge replies are)", async () => {
    const doc = await loadPdf(
      await imagesToPdf([
        { bytes: viewAtOffset(TINY_JPEG), format: "jpg", width: 2, height: 2 },
        { bytes: viewAtOffset(png(30, 20)), format: "png", width: 30, height: 20 },
      ]),
    );
    expect(sizesOf(doc)).toEqual([
      [2, 2],
      [30, 20],
    ]);
  });

  it("converts each kind through its own command", async () => {
    const pdf = await makePdf({ pages: 3 });
    const { deps, calls } = fakeDeps({ "/f/a.pdf": pdf, "/f/p.png": png(50, 40), "/f/h.HEIC": Uint8Array.of(0, 0, 0, 24) });
    const cases: [string, Parameters<typeof fileToPdfBytes>[1], string[], number[][]][] = [
      ["/f/a.pdf", "pdf", ["read /f/a.pdf"], [[612, 792], [612, 792], [612, 792]]],
      ["/f/n.txt", "text", ["text /f/n.txt text letter 36"], [[612, 792], [612, 792]]],
      ["/f/n.md", "markdown", ["text /f/n.md markdown letter 36"], [[612, 792], [612, 792]]],
      ["/f/n.html", "html", ["text /f/n.html html letter 36"], [[612, 792], [612, 792]]],
      ["/f/n.rtf", "rtf", ["rtf /f/n.rtf letter"], [[612, 792]]],
      ["/f/p.png", "image", ["read /f/p.png", "imageToPdf"], [[50, 40]]],
      ["/f/h.HEIC", "image", ["read /f/h.HEIC", "imageToPdf"], [[20, 10]]],
    ];
    for (const [path, kind, expected, sizes] of cases) {
      calls.length = 0;
      const bytes = await fileToPdfBytes(path, kind, deps);
      expect(calls, path).toEqual(expected);
      expect(sizesOf(await loadPdf(bytes)), path).toEqual(sizes);
    }
  });

  it("names the image and the reason when it cannot be converted", async () => {
    const { deps } = fakeDeps({ "/f/odd.bmp": Uint8Array.of(1, 2, 3) });
    const tooLarge =
      "This image is too large to convert: it is 60000 × 60000 pixels, and images of up to 500 megapixels (65535 pixels a side) can be converted.";
    const cases: [string, string][] = [
      ["something deep failed", "Couldn't convert this file. Check the source file and try again."],
      [tooLarge, tooLarge],
      ["This image could not be read — it may be corrupted or in an unsupported format.", "This image could not be read — it may be corrupted or in an unsupported format."],
    ];
    for (const [thrown, reason] of cases) {
      deps.imageToPdf = async () => {
        throw thrown;
      };
      const error = await fileToPdfBytes("/f/odd.bmp", "image", deps).catch((e) => e);
      expect(error).toBeInstanceOf(UserFacingError);
      expect(error.message).toBe(`"odd.bmp" couldn't be converted: ${reason}`);
    }
  });
});

describe("convert and combine", () => {
  it("joins the files in the order given and reports each one done", async () => {
    const { deps } = fakeDeps({ "/f/one.pdf": await makePdf({ pages: 2 }, "one-"), "/f/two.pdf": await makePdf({ pages: 1 }, "two-") });
    const progress: string[] = [];
    deps.progress = (done, total, label) => progress.push(`${done}/${total} ${label}`);
    const doc = await loadPdf(await convertAndCombine(["/f/two.pdf", "/f/n.txt", "/f/one.pdf"], deps));
    expect(pageTags(doc)).toEqual(["two-1", "text-1", "text-2", "one-1", "one-2"]);
    expect(progress).toEqual(["1/3 two.pdf", "2/3 n.txt", "3/3 one.pdf"]);
  });

  it("converts nothing when one file is of a kind it cannot take", async () => {
    const { deps, calls } = fakeDeps({});
    await expect(convertAndCombine(["/f/a.txt", "/f/notes", "/f/b.pdf"], deps)).rejects.toThrow(
      '"notes" isn\'t a file type we can turn into a PDF.',
    );
    expect(calls).toEqual([]);
  });
});

describe("convert each", () => {
  it("writes each file beside its source under a free name and goes on past failures", async () => {
    const { deps, written } = fakeDeps(
      { "/d/a.png": png(10, 10), "/d/a.pdf": await makePdf({ pages: 1 }), "/d/b.pdf": await makePdf({ pages: 1 }), "/d/bad.pdf": new Error("boom") },
      ["/d/a.pdf", "/d/b copy.pdf"],
    );
    const result = await convertEach(["/d/a.png", "/d/a.pdf", "/d/b.pdf", "/d/odd.xyz", "/d/bad.pdf", "/d/a.png"], deps);
    expect(result.written).toEqual(["/d/a (2).pdf", "/d/a copy.pdf", "/d/b copy (2).pdf", "/d/a (3).pdf"]);
    expect(result.failed).toEqual([
      { path: "/d/odd.xyz", error: '"odd.xyz" isn\'t a file type we can turn into a PDF.' },
      { path: "/d/bad.pdf", error: "Couldn't convert this file. Check the source file and try again." },
    ]);
    expect([...written.keys()]).toEqual(result.written);
  });

  it("never replaces a file that appears after the free name was chosen", async () => {
    const { deps, written, disk } = fakeDeps({ "/d/scan.png": png(10, 10) });
    const write = deps.writeNew!;
    // Another program creates the first two names between the check and the write.
    deps.writeNew = async (path, bytes) => {
      if (path === "/d/scan.pdf" || path === "/d/scan (2).pdf") disk.add(path);
      return write(path, bytes);
    };
    const result = await convertEach(["/d/scan.png"], deps);
    expect(result).toEqual({ written: ["/d/scan (3).pdf"], failed: [] });
    expect([...written.keys()]).toEqual(["/d/scan (3).pdf"]);
  });
});

describe("the Combine dialog's run", () => {
  it("stops at the first file it cannot prepare, with that file's sentence", async () => {
    const pdf = await makePdf({ pages: 1 });
    const failingText = (deps: ConvertDeps) => {
      deps.textFileToPdf = async () => {
        throw new Error("The file is not valid UTF-8 text");
      };
      return deps;
    };
    const cases: [string, string[], (d: ConvertDeps) => ConvertDeps, string][] = [
      ["unsupported", ["/f/a.pdf", "/f/x.doc"], (d) => d, '"x.doc" isn\'t a file type we can turn into a PDF.'],
      ["unreadable PDF", ["/f/gone.pdf"], (d) => d,
        'Couldn\'t read "gone.pdf". We couldn\'t find this file. It may have been moved or deleted. Choose Open to locate it again.'],
      ["text failure", ["/f/a.pdf", "/f/n.txt"], failingText, 'Couldn\'t prepare "n.txt". Something went wrong. Please try again.'],
      ["not a PDF", ["/f/junk.pdf"], (d) => d, '"junk.pdf" isn\'t a valid PDF and couldn\'t be combined.'],
    ];
    for (const [what, paths, adjust, message] of cases) {
      const { deps } = fakeDeps({ "/f/a.pdf": pdf, "/f/junk.pdf": Uint8Array.of(1, 2, 3) });
      expect(await combineInOrder(paths, adjust(deps)), what).toEqual({ error: message });
    }
  });

  it("combines the list in its order", async () => {
    const { deps } = fakeDeps({ "/f/a.pdf": await makePdf({ pages: 1 }, "a-"), "/f/b.pdf": await makePdf({ pages: 2 }, "b-") });
    const outcome = await combineInOrder(["/f/b.pdf", "/f/a.pdf"], deps);
    expect("bytes" in outcome && pageTags(await loadPdf(outcome.bytes))).toEqual(["b-1", "b-2", "a-1"]);
  });
});

describe("web addresses", () => {
  it("keeps http(s) URLs, adds https:// to host names and refuses the rest", () => {
    const cases: [string, string | null][] = [
      ["https://example.com/a", "https://example.com/a"],
      ["HTTP://Example.com", "HTTP://Example.com"],
      ["  example.com  ", "https://example.com"],
      ["localhost:3000/x", "https://localhost:3000/x"],
      ["docs.example.co.uk:8080", "https://docs.example.co.uk:8080"],
      ["ftp://example.com", null],
      ["javascript:alert(1)", null],
      ["file:///etc/passwd", null],
      ["hello world", null],
      ["example", null],
      ["", null],
      ["   ", null],
      ["-bad-.com", null],
    ];
    expect(cases.map(([t]) => [t, normalizeWebAddress(t)])).toEqual(cases);
  });
});
