// A Storage stand-in for stores kept in localStorage; refuseWrites makes
// every write throw as a full quota does.
export class MemoryStorage {
  items = new Map<string, string>();
  refuseWrites = false;
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.refuseWrites) throw new Error("QuotaExceededError");
    this.items.set(key, value);
  }
}
