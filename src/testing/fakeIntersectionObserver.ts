// jsdom has no IntersectionObserver: this stand-in records what is observed
// and lets a test report intersections by hand.

export class FakeIntersectionObserver {
  static instances: FakeIntersectionObserver[] = [];
  readonly observed = new Set<Element>();

  constructor(
    private readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit = {},
  ) {
    FakeIntersectionObserver.instances.push(this);
  }

  observe(el: Element) {
    this.observed.add(el);
  }
  unobserve(el: Element) {
    this.observed.delete(el);
  }
  disconnect() {
    this.observed.clear();
    FakeIntersectionObserver.instances = FakeIntersectionObserver.instances.filter((o) => o !== this);
  }
  takeRecords(): IntersectionObserverEntry[] {
    return [];
  }

  report(el: Element, ratio: number) {
    if (!this.observed.has(el)) return;
    const entry = { target: el, isIntersecting: ratio > 0, intersectionRatio: ratio } as IntersectionObserverEntry;
    this.callback([entry], this as unknown as IntersectionObserver);
  }

  // Reports to every live observer whose options match.
  static reportAll(el: Element, ratio: number, match: (o: IntersectionObserverInit) => boolean = () => true) {
    for (const o of [...FakeIntersectionObserver.instances]) if (match(o.options)) o.report(el, ratio);
  }

  static install(): () => void {
    const g = globalThis as { IntersectionObserver?: unknown };
    const previous = g.IntersectionObserver;
    g.IntersectionObserver = FakeIntersectionObserver;
    FakeIntersectionObserver.instances = [];
    return () => {
      g.IntersectionObserver = previous;
    };
  }
}
