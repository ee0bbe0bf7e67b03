// What the system clipboard holds, for the menus: an image first, then a
// non-empty text, else nothing. Every failure of the clipboard counts as none.

import { readClipboardImage, readClipboardText } from "../bridge/client";
import type { ClipboardKind } from "../controller/hooks";

export interface ClipboardReader {
  readImage(): Promise<unknown>;
  readText(): Promise<string>;
}

export const bridgeClipboard: ClipboardReader = {
  readImage: readClipboardImage,
  readText: readClipboardText,
};

export async function probeClipboardKind(clipboard: ClipboardReader = bridgeClipboard): Promise<ClipboardKind> {
  try {
    await clipboard.readImage();
    return "image";
  } catch {
    // no image: try the text
  }
  try {
    const text = await clipboard.readText();
    return typeof text === "string" && text.length > 0 ? "text" : "none";
  } catch {
    return "none";
  }
}
