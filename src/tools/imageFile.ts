// Image files for placement: the format told by the first bytes, the EXIF
// orientation of a JPEG, and the bytes embedded with that orientation applied.

import type { ImageAsset, ImageFormat } from "./placement";

export const NOT_AN_IMAGE = "That file isn't a supported PNG or JPEG image.";
export const UNREADABLE_IMAGE = "Could not read this image file.";

export function sniffImageFormat(bytes: Uint8Array): ImageFormat | null {
  if (bytes.length >= 4 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) return "png";
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return "jpg";
  return null;
}

// The EXIF orientation (1..8) of a JPEG; 1 when it has none.
export function jpegOrientation(bytes: Uint8Array): number {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 2;
  while (at + 4 <= bytes.length && bytes[at] === 0xff) {
    const marker = bytes[at + 1];
    if (marker === 0xda || marker === 0xd9) break;
    const length = view.getUint16(at + 2);
    if (length < 2) break;
    if (marker === 0xe1 && at + 10 <= bytes.length && String.fromCharCode(...bytes.subarray(at + 4, at + 8)) === "Exif") {
      const found = orientationInTiff(view, at + 10, Math.min(bytes.length, at + 2 + length));
      if (found !== null) return found;
    }
    at += 2 + length;
  }
  return 1;
}

function orientationInTiff(view: DataView, tiff: number, end: number): number | null {
  if (tiff + 8 > end) return null;
  const order = view.getUint16(tiff);
  if (order !== 0x4949 && order !== 0x4d4d) return null;
  const little = order === 0x4949;
  const ifd = tiff + view.getUint32(tiff + 4, little);
  if (ifd + 2 > end) return null;
  const count = view.getUint16(ifd, little);
  for (let i = 0; i < count; i++) {
    const entry = ifd + 2 + i * 12;
    if (entry + 12 > end) return null;
    if (view.getUint16(entry, little) === 0x0112) {
      const value = view.getUint16(entry + 8, little);
      return value >= 1 && value <= 8 ? value : 1;
    }
  }
  return null;
}

// Orientations 5..8 turn the picture a quarter: width and height swap.
export function swapsSides(orientation: number): boolean {
  return orientation >= 5 && orientation <= 8;
}

// The canvas transform that draws raw pixels (w × h) upright.
export function orientationTransform(orientation: number, w: number, h: number): [number, number, number, number, number, number] {
  switch (orientation) {
    case 2: return [-1, 0, 0, 1, w, 0];
    case 3: return [-1, 0, 0, -1, w, h];
    case 4: return [1, 0, 0, -1, 0, h];
    case 5: return [0, 1, 1, 0, 0, 0];
    case 6: return [0, 1, -1, 0, h, 0];
    case 7: return [0, -1, -1, 0, h, w];
    case 8: return [0, -1, 1, 0, 0, w];
    default: return [1, 0, 0, 1, 0, 0];
  }
}

export function loadImage(bytes: Uint8Array, format: ImageFormat): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: format === "jpg" ? "image/jpeg" : "image/png" }));
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      resolve(img);
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error(UNREADABLE_IMAGE));
    };
    img.src = url;
  });
}

function canvasBytes(canvas: HTMLCanvasElement, type: string): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) return reject(new Error(UNREADABLE_IMAGE));
      blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
    }, type, 0.92);
  });
}

// The image as it is embedded: a turned JPEG is redrawn upright (the web
// view may already show it upright; the sides tell), others stay as read.
export async function imageAsset(bytes: Uint8Array): Promise<ImageAsset> {
  const format = sniffImageFormat(bytes);
  if (!format) throw new Error(NOT_AN_IMAGE);
  const img = await loadImage(bytes, format);
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  const orientation = format === "jpg" ? jpegOrientation(bytes) : 1;
  if (orientation === 1) return { bytes, format, aspectRatio: w > 0 && h > 0 ? w / h : 1 };
  const canvas = document.createElement("canvas");
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error(UNREADABLE_IMAGE);
  // Raw sides as stored in the file, before the orientation.
  const alreadyUpright = swapsSides(orientation) ? w < h === rawIsLandscape(bytes) : true;
  if (alreadyUpright) {
    canvas.width = w;
    canvas.height = h;
    ctx.drawImage(img, 0, 0);
  } else {
    const [rw, rh] = [w, h];
    canvas.width = swapsSides(orientation) ? rh : rw;
    canvas.height = swapsSides(orientation) ? rw : rh;
    ctx.setTransform(...orientationTransform(orientation, rw, rh));
    ctx.drawImage(img, 0, 0);
  }
  const upright = await canvasBytes(canvas, "image/jpeg");
  const fmt = sniffImageFormat(upright) ?? "png";
  return { bytes: upright, format: fmt, aspectRatio: canvas.height > 0 ? canvas.width / canvas.height : 1 };
}

// Whether the JPEG's stored frame is wider than high (its SOF header).
export function rawIsLandscape(bytes: Uint8Array): boolean {
  const size = jpegFrameSize(bytes);
  return size ? size.width > size.height : false;
}

export function jpegFrameSize(bytes: Uint8Array): { width: number; height: number } | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 2;
  while (at + 9 <= bytes.length && bytes[at] === 0xff) {
    const marker = bytes[at + 1];
    const length = view.getUint16(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: view.getUint16(at + 5), width: view.getUint16(at + 7) };
    }
    if (length < 2) return null;
    at += 2 + length;
  }
  return null;
}
