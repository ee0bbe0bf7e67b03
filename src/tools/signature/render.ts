// Signature pictures as PNG: typed text in a handwriting face.

export const NO_CANVAS = "Could not create a canvas context.";
const FONT_PX = 40;
const HEIGHT_PX = 72;
const PAD_PX = 12;
const MIN_WIDTH_PX = 60;
const ASSUMED_WIDTH_PX = 200;

// The picture's size in CSS pixels for a measured text width.
export function typedSignatureSize(textWidth: number | null): { width: number; height: number } {
  const measured = textWidth ?? ASSUMED_WIDTH_PX;
  return { width: Math.ceil(Math.max(MIN_WIDTH_PX, measured + 2 * PAD_PX)), height: HEIGHT_PX };
}

export function canvasPng(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) return reject(new Error(NO_CANVAS));
      blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
    }, "image/png");
  });
}

export async function typedSignaturePng(text: string, family: string): Promise<Uint8Array> {
  const font = `${FONT_PX}px "${family}"`;
  try {
    await document.fonts?.load(font, text);
  } catch {
    // Drawn in the fallback face.
  }
  const canvas = document.createElement("canvas");
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error(NO_CANVAS);
  ctx.font = font;
  const measured = typeof ctx.measureText === "function" ? ctx.measureText(text).width : null;
  const { width, height } = typedSignatureSize(Number.isFinite(measured) ? measured : null);
  canvas.width = width * 2;
  canvas.height = height * 2;
  ctx.scale(2, 2);
  ctx.font = font;
  ctx.fillStyle = "#000000";
  ctx.textBaseline = "middle";
  ctx.fillText(text, PAD_PX, height / 2);
  return canvasPng(canvas);
}
