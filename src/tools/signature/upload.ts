// An uploaded signature picture, kept as PNG: a PNG as read, a JPEG redrawn
// on a canvas of its natural size.

import { loadImage, NOT_AN_IMAGE, sniffImageFormat, UNREADABLE_IMAGE } from "../imageFile";
import { canvasPng, NO_CANVAS } from "./render";

export const UPLOAD_FALLBACK = "Couldn't open this signature image. Choose a PNG or JPEG and try again.";

export type JpegToPng = (jpeg: Uint8Array) => Promise<Uint8Array>;

export const jpegToPng: JpegToPng = async (jpeg) => {
  const img = await loadImage(jpeg, "jpg");
  if (img.naturalWidth === 0 || img.naturalHeight === 0) throw new Error(UNREADABLE_IMAGE);
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error(NO_CANVAS);
  ctx.drawImage(img, 0, 0);
  return canvasPng(canvas);
};

// The file's type is told by its first bytes, not its name.
export async function uploadedSignaturePng(bytes: Uint8Array, toPng: JpegToPng = jpegToPng): Promise<Uint8Array> {
  const format = sniffImageFormat(bytes);
  if (format === "png") return bytes;
  if (format === "jpg") return toPng(bytes);
  throw new Error(NOT_AN_IMAGE);
}
