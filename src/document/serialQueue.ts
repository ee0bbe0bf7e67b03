// Runs tasks one after another per key: a task starts when the previous task
// of the same key has settled, whether it succeeded or failed.

export class KeyedSerialQueue<K> {
  private tails = new Map<K, Promise<unknown>>();

  run<T>(key: K, task: () => Promise<T>): Promise<T> {
    const previous = this.tails.get(key) ?? Promise.resolve();
    const result = previous.then(task, task);
    const tail = result.catch(() => undefined);
    this.tails.set(key, tail);
    void tail.then(() => {
      if (this.tails.get(key) === tail) this.tails.delete(key);
    });
    return result;
  }

  // True while a task of the key is running or waiting.
  busy(key: K): boolean {
    return this.tails.has(key);
  }
}
