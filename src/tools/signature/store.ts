// Saved signatures and initials in the web view's local storage, newest
// first, at most three of each kind.

export const SIGNATURES_KEY = "qvpdf.signatures";
export const MAX_PER_KIND = 3;

export type SavedKind = "signature" | "initials";

export interface SavedSignature {
  id: string;
  dataUrl: string;
  createdAt: number;
  kind?: SavedKind;
}

export function kindOf(entry: SavedSignature): SavedKind {
  return entry.kind ?? "signature";
}

function isEntry(v: unknown): v is SavedSignature {
  if (typeof v !== "object" || v === null) return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.id === "string" &&
    typeof e.dataUrl === "string" &&
    typeof e.createdAt === "number" &&
    (e.kind === undefined || e.kind === "signature" || e.kind === "initials")
  );
}

export class SignatureStore {
  constructor(
    private readonly storage: Pick<Storage, "getItem" | "setItem"> = localStorage,
    private readonly now: () => number = Date.now,
    private readonly random: () => number = Math.random,
  ) {}

  list(): SavedSignature[] {
    try {
      const parsed: unknown = JSON.parse(this.storage.getItem(SIGNATURES_KEY) ?? "[]");
      return Array.isArray(parsed) ? parsed.filter(isEntry) : [];
    } catch {
      return [];
    }
  }

  add(dataUrl: string, kind: SavedKind): SavedSignature[] {
    const createdAt = this.now();
    const entry: SavedSignature = { id: `${createdAt}-${this.random().toString(36).slice(2)}`, dataUrl, createdAt, kind };
    const counts: Record<SavedKind, number> = { signature: 0, initials: 0 };
    const next = [entry, ...this.list()].filter((e) => ++counts[kindOf(e)] <= MAX_PER_KIND);
    this.write(next);
    return next;
  }

  remove(id: string): SavedSignature[] {
    const next = this.list().filter((e) => e.id !== id);
    this.write(next);
    return next;
  }

  private write(list: SavedSignature[]): void {
    try {
      this.storage.setItem(SIGNATURES_KEY, JSON.stringify(list));
    } catch {
      // A full or unavailable storage keeps the old list.
    }
  }
}

// Initials of a full name: the first character of each word, upper-cased, at most four.
export function initialsOf(name: string): string {
  return name
    .split(/\s+/)
    .filter((w) => w !== "")
    .map((w) => [...w][0].toUpperCase())
    .slice(0, 4)
    .join("");
}

// Typed initials: upper-cased, at most four characters.
export function typedInitials(text: string): string {
  return [...text.toUpperCase()].slice(0, 4).join("");
}

export function pngDataUrl(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return "data:image/png;base64," + btoa(binary);
}

export function dataUrlBytes(url: string): Uint8Array {
  const comma = url.indexOf(",");
  const binary = atob(url.slice(comma + 1));
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}
