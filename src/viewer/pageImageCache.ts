// The application's page images: object URLs in least-recently-used order,
// keyed by document, page, pixel width and edit epoch. The cache owns every
// URL it holds and revokes it when the entry leaves. Request numbers let a
// late answer for a key that was asked again be refused.

export const PAGE_IMAGE_CACHE_CAPACITY = 48;

export function pageImageKey(docId: number, pageIndex: number, widthPx: number, epoch = 0): string {
  return `${docId}:${pageIndex}:${widthPx}:${epoch}`;
}

interface Entry {
  url: string;
  generation: number;
}

export class PageImageCache {
  // Map iteration order is insertion order: the first entry is the least recently used.
  private readonly entries = new Map<string, Entry>();
  private readonly generations = new Map<string, number>();

  constructor(
    readonly capacity = PAGE_IMAGE_CACHE_CAPACITY,
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
  ) {}

  get(key: string): string | undefined {
    const e = this.entries.get(key);
    if (!e) return undefined;
    this.entries.delete(key);
    this.entries.set(key, e);
    return e.url;
  }

  beginRequest(key: string): number {
    const n = (this.generations.get(key) ?? 0) + 1;
    this.generations.set(key, n);
    return n;
  }

  set(key: string, url: string, generation: number): boolean {
    if (this.generations.get(key) !== generation) {
      this.revoke(url);
      return false;
    }
    const old = this.entries.get(key);
    if (old) {
      this.entries.delete(key);
      if (old.url !== url) this.revoke(old.url);
    }
    this.entries.set(key, { url, generation });
    while (this.entries.size > this.capacity) {
      const [oldestKey, oldest] = this.entries.entries().next().value as [string, Entry];
      this.entries.delete(oldestKey);
      this.revoke(oldest.url);
      if (this.generations.get(oldestKey) === oldest.generation) this.generations.delete(oldestKey);
    }
    return true;
  }

  get size(): number {
    return this.entries.size;
  }
}

// Shared by the viewer and the organise grid.
export const pageImageCache = new PageImageCache();
