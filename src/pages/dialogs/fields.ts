// A dialog field's text as a whole number of at least 1, or null.
export function wholeNumberAtLeastOne(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isInteger(n) && n >= 1 ? n : null;
}
