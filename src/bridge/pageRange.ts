// Page-range texts such as "1-3,5": 1-based in text, 0-based indices in code.

export function formatPageRange(indices: readonly number[]): string {
  const sorted = [...new Set(indices)].sort((a, b) => a - b);
  const pieces: string[] = [];
  for (let i = 0; i < sorted.length; ) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    pieces.push(i === j ? `${sorted[i] + 1}` : `${sorted[i] + 1}-${sorted[j] + 1}`);
    i = j + 1;
  }
  return pieces.join(",");
}

const DIGITS = /^[0-9]+$/;

// Sorted, distinct 0-based indices, or null for any invalid text.
export function parsePageRange(text: string, pageCount: number): number[] | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const pages = new Set<number>();
  for (const rawPart of trimmed.split(",")) {
    const part = rawPart.trim();
    if (part === "") return null;
    const pieces = part.split("-").map((p) => p.trim());
    if (pieces.length > 2 || !pieces.every((p) => DIGITS.test(p))) return null;
    const first = Number(pieces[0]);
    const last = pieces.length === 2 ? Number(pieces[1]) : first;
    if (first < 1 || last > pageCount || first > last) return null;
    for (let p = first; p <= last; p++) pages.add(p - 1);
  }
  if (pages.size === 0) return null;
  return [...pages].sort((a, b) => a - b);
}
