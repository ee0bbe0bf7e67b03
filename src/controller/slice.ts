// One slice of the controller's snapshot: a part's own state and the way it
// says that it changed. The controller composes its snapshot from the slices.

export class Slice<S extends object> {
  constructor(
    private value: S,
    private readonly notify: () => void,
  ) {}

  get state(): S {
    return this.value;
  }

  // Merges the patch and notifies when a field changed.
  set(patch: Partial<S>): void {
    if (this.merge(patch)) this.notify();
  }

  // Merges without notifying: for follow-up changes made while the
  // controller is already composing a change.
  merge(patch: Partial<S>): boolean {
    const keys = Object.keys(patch) as (keyof S)[];
    if (keys.every((k) => this.value[k] === patch[k])) return false;
    this.value = { ...this.value, ...patch };
    return true;
  }
}
