import { describe, expect, it } from "vitest";
import { describeError, isDocClosedError, isSharedTextRefusal, UserFacingError } from "./errors";

const FALLBACK = "Couldn't do it.";
const PASSWORD = "This PDF needs a password. Open it, enter the correct password, and try again.";
const NOT_FOUND_OPEN = "We couldn't find this file. It may have been moved or deleted. Choose Open to locate it again.";
const NOT_FOUND_SAVE =
  "A file or folder needed to save is no longer available. Check the original file, or use Save As to choose another folder.";
const DENIED_OPEN =
  "We don't have permission to access this file. Choose Open to select it again and check its permissions.";
const DENIED_SAVE =
  "We couldn't access this file or save location. Check permissions or use Save As to choose another folder.";
const DISK_FULL = "There isn't enough disk space. Free up some space and try again.";
const READ_ONLY = "This location is read-only. Use Save As to choose another folder.";
const CLOSED = "This document was closed. Reopen it and try again.";
const INVALID = "This file isn't a valid PDF or may be damaged. Try another copy of the file.";
const NETWORK = "We couldn't connect. Check your internet connection and try again.";
const CANCELLED = "The operation was cancelled.";

describe("describeError", () => {
  // [back-end text, context, wording]
  const texts: [string, "open" | "save", string][] = [
    // the back end's own texts on Linux
    ["No such file or directory (os error 2)", "open", NOT_FOUND_OPEN],
    ["No such file or directory (os error 2)", "save", NOT_FOUND_SAVE],
    ["NO SUCH FILE OR DIRECTORY", "open", NOT_FOUND_OPEN],
    ["Permission denied (os error 13)", "open", DENIED_OPEN],
    ["Permission denied (os error 13)", "save", DENIED_SAVE],
    ["Operation not permitted (os error 1)", "save", DENIED_SAVE],
    ["No space left on device (os error 28)", "save", DISK_FULL],
    ["Read-only file system (os error 30)", "save", READ_ONLY],
    ["could not open PDF: not a valid PDF (format error: cannot find startxref)", "open", INVALID],
    ["could not open PDF: not a regular file", "open", "This isn't a regular file, so it can't be opened as a PDF. Choose a PDF file and try again."],
    ["not a regular file", "open", "This isn't a regular file, so it can't be opened as a PDF. Choose a PDF file and try again."],
    ["not a regular file", "save", "This location isn't a regular file. Use Save As to choose another name or folder."],
    ["NEEDS_PASSWORD", "open", PASSWORD],
    ["unknown doc_id 17", "open", CLOSED],
    ['export: "report.pdf" is an open document; a docx export cannot replace it', "save", "This file is a document open in Quorvane PDF Editor. Choose another name for the export."],
    ["engine thread is gone", "open", "The PDF engine has stopped. Restart Quorvane PDF Editor and try again."],
    // the table's other patterns
    ["bookmark stale", "open", DENIED_OPEN],
    ["ENOENT: open failed", "open", NOT_FOUND_OPEN],
    ["kind: NotFound", "save", NOT_FOUND_SAVE],
    ["disk is full", "save", DISK_FULL],
    ["EROFS", "save", READ_ONLY],
    ["the document is closed", "open", CLOSED],
    ["request timed out", "open", "This is taking too long. Please try again."],
    ["Incorrect password", "open", PASSWORD],
    ["Input document to `PDFDocument.load` is encrypted. You can use ...", "open", PASSWORD],
    ["Failed to parse PDF document: invalid PDF header", "open", INVALID],
    ["the PDF is damaged", "open", INVALID],
    ["stream isn't valid UTF-8", "open", "This text file uses an unsupported encoding. Save it as UTF-8 and try again."],
    ["font Garamond not found", "open", "This font isn't available. Choose another font and try again."],
    ["Text edit in progress…", "open", "Finishing your text edit. Please try again in a moment."],
    ["A scan is already in progress.", "open", "A scan is already in progress. Finish or close it before starting another."],
    ["identity has no private key", "open",
      "This digital ID doesn't include its private key. Export a .p12 or .pfx that includes the private key, then choose that file."],
    ["Failed to fetch", "open", NETWORK],
    ["connection refused", "open", NETWORK],
    ["cancelled", "open", CANCELLED],
    ["export task failed: canceled", "open", CANCELLED],
    // protection refused by the encryptor, with its reason (a save or an export)
    ["Could not set up encryption: the open password has characters that SASLprep does not allow in a password", "save",
      "Couldn't protect this PDF, so it wasn't saved: the open password has characters that SASLprep does not allow in a password. Choose Protect Using Password… to set another password."],
    ["Could not set up encryption: the permissions password has characters outside PDFDocEncoding, which RC4-128 cannot store; choose AES-256 for such a password", "save",
      "Couldn't protect this PDF, so it wasn't saved: the permissions password has characters outside PDFDocEncoding, which RC4-128 cannot store; choose AES-256 for such a password. Choose Protect Using Password… to set another password."],
    ["Could not encrypt the document: the system's random source failed", "save", "Couldn't protect this PDF, so it wasn't saved: the system's random source failed."],
    ["Could not write the encrypted document: No space left on device", "save", "Couldn't protect this PDF, so it wasn't saved: No space left on device."],
    // an archival export's refusal says the back end's reason, pages from 1
    ["archival: fonts not embedded in annotation appearances on pages [0]", "save",
      "Comments or form fields on page 1 use fonts that can't be embedded. Turn on \"Rasterize pages whose fonts cannot be embedded\" to save them as part of the page image."],
    ["archival: fonts not embedded on pages [0, 3]", "save",
      "Fonts on pages 1, 4 aren't embedded. Turn on \"Rasterize pages whose fonts cannot be embedded\" to save this document as an archival PDF."],
    ["archival: annotations without an appearance on pages [2, 5]", "save",
      "Comments or form fields on pages 3, 6 have no appearance of their own, so this document can't be saved as an archival PDF."],
    ["archival: remove the password first", "save", "Remove the password first, then save as an archival PDF."],
    ["archival: object 12 0: LZW stream left as-is (bad code)", "save",
      "This document holds compressed data that can't be converted, so this document can't be saved as an archival PDF."],
    ["archival: the written file has 0 pages instead of 12", "save",
      "The converted file didn't read back correctly, so it wasn't saved."],
    ["archival: parse: no objects found", "save", "Couldn't convert this document: parse: no objects found."],
    // an optimised export's failure says the back end's reason
    ["optimize: the written file has 0 pages instead of 4", "save",
      "The compressed file didn't read back correctly, so it wasn't saved."],
    ["optimize: load: the document is protected by a password", "save",
      "Couldn't compress this document: the document is protected by a password."],
    ["optimize: page 2: create replacement image at index 3: out of memory", "save",
      "Couldn't compress this document: page 2: create replacement image at index 3: out of memory."],
    ["export: /home/ada/scans/scan-2.png already exists", "save",
      "scan-2.png already exists. Choose another name for the export, or move that file."],
    // order decides overlaps: a missing file wins over a password
    ["NEEDS_PASSWORD: No such file or directory (os error 2)", "open", NOT_FOUND_OPEN],
    ["something odd happened", "open", FALLBACK],
    ["", "open", FALLBACK],
  ];
  it.each(texts)("words %j (%s)", (text, context, wording) => {
    expect(describeError(text, FALLBACK, context)).toBe(wording);
    expect(describeError(new Error(text), FALLBACK, context)).toBe(wording);
  });

  it("reads web-service records by kind and status before any text", () => {
    expect(describeError({ kind: "http", status: 401 }, FALLBACK)).toBe("Your sign-in has expired. Please sign in again.");
    expect(describeError({ kind: "unauthorized" }, FALLBACK)).toBe("Your sign-in has expired. Please sign in again.");
    expect(describeError({ kind: "token-unavailable" }, FALLBACK)).toBe(
      "We couldn't access your saved sign-in. Please try again, or sign in again.",
    );
    expect(describeError({ kind: "http", status: 403 }, FALLBACK)).toBe(
      "You don't have permission to do this. Check that you're signed in to the right account.",
    );
    expect(describeError({ kind: "http", status: 429 }, FALLBACK)).toBe(
      "There have been too many requests. Please wait a moment and try again.",
    );
    expect(describeError({ kind: "http", status: 500, message: "No such file or directory" }, FALLBACK)).toBe(
      "The service couldn't complete this request. Please try again later.",
    );
    expect(describeError({ kind: "network" }, FALLBACK)).toBe(NETWORK);
  });

  it("passes a user-facing message through, even one that names a marker", () => {
    const e = new UserFacingError("The import was cancelled because the file is empty.");
    expect(describeError(e, FALLBACK)).toBe(e.message);
  });

  it("never fails, and defaults to the generic fallback and the open context", () => {
    const hostile = {
      get message() {
        throw new Error("boom");
      },
    };
    for (const value of [null, undefined, 42, Symbol("x"), hostile, { message: 5 }]) {
      expect(describeError(value)).toBe("Something went wrong. Please try again.");
    }
    expect(describeError("No such file or directory")).toBe(NOT_FOUND_OPEN);
  });
});

describe("markers", () => {
  it("recognises a closed document and a shared-text refusal in texts and errors", () => {
    expect(isDocClosedError("unknown doc_id 3")).toBe(true);
    expect(isDocClosedError(new Error("reload: unknown doc_id 3"))).toBe(true);
    expect(isDocClosedError("document was closed")).toBe(false);
    expect(isSharedTextRefusal("object 4 is shared with text outside the edit region")).toBe(true);
    expect(isSharedTextRefusal(undefined)).toBe(false);
  });
});
