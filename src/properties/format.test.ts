import { describe, expect, it } from "vitest";
import { descriptionChanged, fileSizeText, formatPdfDate, pageSizeText, patchFromDraft, pdfDateOffset, type DescriptionFields } from "./format";

const empty: DescriptionFields = {
  title: null, author: null, subject: null, keywords: null, creator: null, producer: null, creationDate: null, modDate: null,
};

describe("display texts", () => {
  it("formats PDF dates in UTC", () => {
    const cases: [string | null, string][] = [
      ["D:20240105093000+01'00", "January 5, 2024 at 08:30:00 UTC"],
      ["D:20240305090700", "March 5, 2024 at 09:07:00 UTC"],
      ["20241231233000-02'00", "January 1, 2025 at 01:30:00 UTC"],
      ["D:20240105093000Z", "January 5, 2024 at 09:30:00 UTC"],
      ["D:20240105093000+1'00", "January 5, 2024 at 09:30:00 UTC"],
      ["D:20240105", "January 5, 2024 at 00:00:00 UTC"],
      ["D:2024", "—"],
      ["D:2024x105", "—"],
      ["", "—"],
      [null, "—"],
    ];
    for (const [text, shown] of cases) expect(formatPdfDate(text), String(text)).toBe(shown);
    // Offsets with and without apostrophes, as files in the wild write them.
    const zones: [string, number | null][] = [
      ["Z", 0],
      ["+05'30", 330],
      ["-02'00", -120],
      ["-02'00'", -120],
      ["-0100", -60],
      ["+0530", 330],
      ["-05", -300],
      ["+01'", 60],
      ["+24'00", null],
      ["+01'60", null],
      ["+2400", null],
      ["+1", null],
      ["+01'3", null],
      ["+01'30x", null],
      ["+0130''", null],
      ["-05'00' ", -300],
      ["+0530\r\n", 330],
      [" ", null],
      ["+01'30 x", null],
    ];
    for (const [zone, minutes] of zones) expect(pdfDateOffset(zone), zone).toBe(minutes);
    expect(formatPdfDate("D:20100316021332-0100")).toBe("March 16, 2010 at 03:13:32 UTC");
    expect(formatPdfDate("D:20100316021332-01'00'")).toBe("March 16, 2010 at 03:13:32 UTC");
    expect(formatPdfDate("D:20100316021332+05")).toBe("March 15, 2010 at 21:13:32 UTC");
    expect(formatPdfDate("D:20100316021332-01'00' ")).toBe("March 16, 2010 at 03:13:32 UTC");
  });

  it("shows page and file sizes", () => {
    expect(pageSizeText({ widthPts: 612, heightPts: 792, label: null })).toBe("8.50 × 11.00 in (612 × 792 pt)");
    expect(pageSizeText({ widthPts: 595.28, heightPts: 841.89, label: null })).toBe("8.27 × 11.69 in (595 × 842 pt)");
    const sizes: [number, string][] = [
      [1023, "1023 bytes"],
      [1536, "1.5 KB (1,536 bytes)"],
      [5 * 1024 * 1024, "5.0 MB (5,242,880 bytes)"],
      [3 * 1024 ** 3, "3.0 GB (3,221,225,472 bytes)"],
    ];
    for (const [bytes, text] of sizes) expect(fileSizeText(bytes)).toBe(text);
  });
});

describe("the working copy", () => {
  it("counts null as empty when comparing and sends every editable field", () => {
    expect(descriptionChanged({ ...empty, title: "" }, empty)).toBe(false);
    expect(descriptionChanged({ ...empty, keywords: "k" }, empty)).toBe(true);
    expect(patchFromDraft({ ...empty, title: "T", producer: "ignored" })).toEqual({
      title: "T", author: "", subject: "", keywords: "", creator: "",
    });
  });
});
