// Page renders waiting for the engine: a few in flight at a time, the rest
// queued and started by priority (lowest first, read when a slot frees), so
// the pages in view are served before those merely near, and a page that
// left the neighbourhood before its turn never reaches the engine.

export interface RenderTask {
  priority(): number;
  run(): Promise<void>;
}

export const RENDERS_IN_FLIGHT = 2;

export class RenderScheduler {
  private readonly queued = new Set<RenderTask>();
  private running = 0;

  constructor(private readonly maxInFlight = RENDERS_IN_FLIGHT) {}

  // Queues a task; the returned function withdraws it unless it has started.
  enqueue(task: RenderTask): () => void {
    this.queued.add(task);
    queueMicrotask(() => this.pump());
    return () => {
      this.queued.delete(task);
    };
  }

  get pending(): number {
    return this.queued.size;
  }

  get inFlight(): number {
    return this.running;
  }

  private pump(): void {
    while (this.running < this.maxInFlight && this.queued.size > 0) {
      let best: RenderTask | null = null;
      let bestPriority = Infinity;
      for (const t of this.queued) {
        const p = t.priority();
        if (best === null || p < bestPriority) {
          best = t;
          bestPriority = p;
        }
      }
      const task = best as RenderTask;
      this.queued.delete(task);
      this.running++;
      void task
        .run()
        .catch(() => {})
        .finally(() => {
          this.running--;
          this.pump();
        });
    }
  }
}

export const renderScheduler = new RenderScheduler();
