// A document's first page picture comes before the work it can do without:
// the pages panel's thumbnails, the text layer, the page-label captions and
// the recent-file picture wait until a page picture of the document is on
// screen, or a while at most (a document shown nowhere, a page that fails),
// so that the engine draws that page first and the web view decodes it
// without the others' answers in its way.

export const FIRST_PICTURE_WAIT_MS = 2000;

export class FirstPictures {
  private readonly shown = new Set<number>();
  private readonly waiting = new Map<number, (() => void)[]>();

  constructor(
    private readonly waitMs = FIRST_PICTURE_WAIT_MS,
    private readonly later: (fn: () => void, ms: number) => unknown = (fn, ms) => setTimeout(fn, ms),
  ) {}

  // A page picture of the document is on screen.
  shownFor(docId: number): void {
    if (this.shown.has(docId)) return;
    this.shown.add(docId);
    for (const resolve of this.waiting.get(docId) ?? []) resolve();
    this.waiting.delete(docId);
  }

  // Resolves once a picture of the document has been on screen (at once when
  // one has), or after the longest wait.
  after(docId: number): Promise<void> {
    if (this.shown.has(docId)) return Promise.resolve();
    return new Promise((resolve) => {
      const list = this.waiting.get(docId) ?? [];
      list.push(resolve);
      this.waiting.set(docId, list);
      this.later(resolve, this.waitMs);
    });
  }

  // fn's answer, asked once the document's first picture is on screen.
  async when<T>(docId: number, fn: () => Promise<T>): Promise<T> {
    await this.after(docId);
    return fn();
  }
}

// Shared by the viewer, the pages panel and opening.
export const firstPictures = new FirstPictures();

export type RenderPage = (docId: number, pageIndex: number, widthPx: number) => Promise<string>;

// A document's first picture asked as soon as it opens, before its tab and
// viewer are laid out; the viewer's own ask for the same picture takes it.
// One nobody takes within the longest wait is let go.
export class AheadRenders {
  private readonly held = new Map<string, Promise<string>>();

  constructor(
    private readonly render: RenderPage,
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
    private readonly waitMs = FIRST_PICTURE_WAIT_MS,
    private readonly later: (fn: () => void, ms: number) => unknown = (fn, ms) => setTimeout(fn, ms),
  ) {}

  ask(docId: number, pageIndex: number, widthPx: number): void {
    const key = `${docId}:${pageIndex}:${widthPx}`;
    if (this.held.has(key)) return;
    const picture = this.render(docId, pageIndex, widthPx);
    picture.catch(() => {});
    this.held.set(key, picture);
    this.later(() => {
      if (this.held.get(key) !== picture) return;
      this.held.delete(key);
      picture.then(this.revoke, () => {});
    }, this.waitMs);
  }

  // The picture asked ahead for these, once; undefined when none was.
  take(docId: number, pageIndex: number, widthPx: number): Promise<string> | undefined {
    const key = `${docId}:${pageIndex}:${widthPx}`;
    const picture = this.held.get(key);
    this.held.delete(key);
    return picture;
  }
}
