import { describe, expect, it } from "vitest";
import { TINY_JPEG, TINY_PNG } from "../testing/pdfs";
import { jpegFrameSize, jpegOrientation, orientationTransform, sniffImageFormat, swapsSides } from "./imageFile";

// A JPEG start with an EXIF block holding one orientation entry, then the frame of TINY_JPEG.
function withOrientation(value: number, little: boolean): Uint8Array {
  const u16 = (v: number) => (little ? [v & 0xff, v >> 8] : [v >> 8, v & 0xff]);
  const u32 = (v: number) => (little ? [v & 0xff, (v >> 8) & 0xff, 0, 0] : [0, 0, (v >> 8) & 0xff, v & 0xff]);
  const tiff = [...(little ? [0x49, 0x49] : [0x4d, 0x4d]), ...u16(42), ...u32(8), ...u16(1), ...u16(0x0112), ...u16(3), ...u32(1), ...u16(value), 0, 0, ...u32(0)];
  const app1 = [0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
  const len = app1.length + 2;
  return new Uint8Array([0xff, 0xd8, 0xff, 0xe1, len >> 8, len & 0xff, ...app1, ...TINY_JPEG.subarray(2)]);
}

describe("image files", () => {
  it.each([
    ["a PNG", TINY_PNG, "png"],
    ["a JPEG", TINY_JPEG, "jpg"],
    ["a GIF", new TextEncoder().encode("GIF89a"), null],
    ["an empty file", new Uint8Array(), null],
  ] as const)("tells %s by its first bytes", (_what, bytes, format) => expect(sniffImageFormat(bytes)).toBe(format));

  it.each([
    [6, true],
    [8, false],
    [3, true],
  ])("reads EXIF orientation %i (little-endian %s)", (value, little) => {
    const jpeg = withOrientation(value, little);
    expect(jpegOrientation(jpeg)).toBe(value);
    expect(jpegFrameSize(jpeg)).toEqual({ width: 2, height: 2 });
  });

  it("reads 1 for a JPEG without EXIF", () => expect(jpegOrientation(TINY_JPEG)).toBe(1));

  it.each([
    [6, [0, 0], [30, 0]],
    [6, [40, 0], [30, 40]],
    [8, [0, 0], [0, 40]],
    [3, [0, 0], [40, 30]],
  ])("draws raw 40 × 30 pixels upright for orientation %i: %j lands at %j", (o, [x, y], expected) => {
    const [a, b, c, d, e, f] = orientationTransform(o, 40, 30);
    expect([a * x + c * y + e, b * x + d * y + f]).toEqual(expected);
    expect(swapsSides(o)).toBe(o >= 5);
  });
});
