// Characters a font cannot write, found before an edit is recorded or read
// from the error of one that failed, and the sentences that name them.
// Text drawn by the replay, and the appearance of filled form fields, use
// the standard Helvetica in the WinAnsi encoding.

import { PDFDocument, StandardFonts, type PDFFont } from "pdf-lib";

let helvetica: Promise<PDFFont> | null = null;

function standardFont(): Promise<PDFFont> {
  helvetica ??= PDFDocument.create().then((doc) => doc.embedFont(StandardFonts.Helvetica));
  return helvetica;
}

// The distinct characters of the text, in order, that the standard font
// cannot write; line breaks are never written as characters.
export async function unwritableCharacters(text: string): Promise<string[]> {
  const font = await standardFont();
  const found: string[] = [];
  for (const ch of new Set(text)) {
    if (ch === "\n" || ch === "\r" || found.includes(ch)) continue;
    try {
      font.encodeText(ch);
    } catch {
      found.push(ch);
    }
  }
  return found;
}

const SHOWN = 6;

// A character as the user can recognise it: itself in quotes, or its code
// when it has no visible shape of its own.
function shown(ch: string): string {
  if (/^[\p{C}\p{Z}\p{M}]$/u.test(ch)) return `U+${ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}`;
  return `"${ch}"`;
}

export function characterList(chars: readonly string[]): string {
  const named = chars.slice(0, SHOWN).map(shown);
  const rest = chars.length - named.length;
  if (rest > 0) return `${named.join(", ")} and ${rest} more`;
  if (named.length === 1) return named[0];
  return `${named.slice(0, -1).join(", ")} and ${named[named.length - 1]}`;
}

// "<what>: the font can't write "ń" and "✓". Remove or replace them and try again."
export function unwritableSentence(what: string, chars: readonly string[], font = "the font"): string {
  const them = chars.length === 1 ? "it" : "them";
  return `${what}: ${font} can't write ${characterList(chars)}. Remove or replace ${them} and try again.`;
}

export const ADD_TEXT_REFUSED = "This text can't be added";
export const IN_PLACE_REFUSED = "This text can't be written in place";
export const FILL_REFUSED = "The form can't be filled in";

export function fieldRefused(name: string): string {
  return `The field "${name}" can't be filled in`;
}

// The characters named by an error of the PDF library ('WinAnsi cannot
// encode "ń" (0x0144)') or of the engine ("… cannot write character
// U+2713"), or null when the error is not about such characters.
export function charactersOfError(error: unknown): string[] | null {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  if (!/cannot (?:encode|write)/i.test(text)) return null;
  const chars: string[] = [];
  for (const m of text.matchAll(/"([^"]+)"|U\+([0-9A-Fa-f]{4,6})/g)) {
    const ch = m[1] ?? String.fromCodePoint(parseInt(m[2], 16));
    for (const c of ch) if (!chars.includes(c)) chars.push(c);
  }
  return chars;
}

// The sentence for an error about characters a font cannot write, or null.
export function describeUnwritable(error: unknown, what: string, font?: string): string | null {
  const chars = charactersOfError(error);
  if (chars === null) return null;
  if (chars.length === 0) {
    return `${what}: ${font ?? "the font"} can't write some of its characters. Remove or replace them and try again.`;
  }
  return unwritableSentence(what, chars, font);
}
