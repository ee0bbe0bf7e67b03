// The colour theme: stored in local storage, applied as the root element's
// data-theme before the first render.

export type Theme = "dark" | "light";

export const THEME_KEY = "qvpdf.theme";

// The stored theme; "dark" when nothing valid is stored or storage fails.
export function readStoredTheme(storage: Pick<Storage, "getItem"> | null = safeLocalStorage()): Theme {
  try {
    return storage?.getItem(THEME_KEY) === "light" ? "light" : "dark";
  } catch {
    return "dark";
  }
}

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.dataset.theme = theme;
}

function safeLocalStorage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}
