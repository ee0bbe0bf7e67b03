// A request slot for one modal dialog: at most one pending request; a new
// request settles the older one with null.

export type Pending<P> = P & { id: number };

export class DialogRequest<P extends object, A> {
  current: Pending<P> | null = null;
  private nextId = 1;
  private settle: ((answer: A | null) => void) | null = null;

  constructor(private readonly onChange: (current: Pending<P> | null) => void = () => {}) {}

  request(properties: P): Promise<A | null> {
    if (this.current) this.finish(null);
    const pending = { ...properties, id: this.nextId++ } as Pending<P>;
    const answer = new Promise<A | null>((resolve) => {
      this.settle = resolve;
    });
    this.current = pending;
    this.onChange(pending);
    return answer;
  }

  resolve(answer: A): void {
    this.finish(answer);
    this.onChange(null);
  }

  cancel(): void {
    this.finish(null);
    this.onChange(null);
  }

  private finish(answer: A | null): void {
    const settle = this.settle;
    this.settle = null;
    this.current = null;
    settle?.(answer);
  }
}
