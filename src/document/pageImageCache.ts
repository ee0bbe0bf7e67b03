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
  private readonly evictionListeners = new Map<string, Set<() => void>>();
  // Requests begun since the start (diagnostics, benchmarks).
  requests = 0;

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

  // Whether the key's entry is this URL (the order of use is not touched).
  holds(key: string, url: string): boolean {
    return this.entries.get(key)?.url === url;
  }

  // Calls fn when the key's URL leaves the cache (evicted or replaced).
  onEvict(key: string, fn: () => void): () => void {
    let set = this.evictionListeners.get(key);
    if (!set) {
      set = new Set();
      this.evictionListeners.set(key, set);
    }
    set.add(fn);
    return () => {
      set.delete(fn);
      if (set.size === 0 && this.evictionListeners.get(key) === set) this.evictionListeners.delete(key);
    };
  }

  private left(key: string, url: string): void {
    this.revoke(url);
    for (const fn of [...(this.evictionListeners.get(key) ?? [])]) fn();
  }

  beginRequest(key: string): number {
    this.requests++;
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
      if (old.url !== url) this.left(key, old.url);
    }
    this.entries.set(key, { url, generation });
    while (this.entries.size > this.capacity) {
      const [oldestKey, oldest] = this.entries.entries().next().value as [string, Entry];
      this.entries.delete(oldestKey);
      this.left(oldestKey, oldest.url);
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
