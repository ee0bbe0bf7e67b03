// The thumbnail size of the pages panel, kept in local storage.

export const THUMB_SIZES = [80, 120, 160, 220] as const;
export type ThumbSize = (typeof THUMB_SIZES)[number];
export const DEFAULT_THUMB_SIZE: ThumbSize = 120;
export const THUMB_SIZE_KEY = "pagesPanel.thumbSize";

export function isThumbSize(n: number): n is ThumbSize {
  return (THUMB_SIZES as readonly number[]).includes(n);
}

export function readThumbSize(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): ThumbSize {
  try {
    const n = Number(storage?.getItem(THUMB_SIZE_KEY));
    return isThumbSize(n) ? n : DEFAULT_THUMB_SIZE;
  } catch {
    return DEFAULT_THUMB_SIZE;
  }
}

export function writeThumbSize(size: ThumbSize, storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(THUMB_SIZE_KEY, String(size));
  } catch {
    // a failed write is dropped
  }
}

export function stepThumbSize(current: number, direction: 1 | -1): ThumbSize {
  const from = isThumbSize(current) ? current : DEFAULT_THUMB_SIZE;
  const i = THUMB_SIZES.indexOf(from) + direction;
  return THUMB_SIZES[Math.max(0, Math.min(THUMB_SIZES.length - 1, i))];
}
