// Theme and Tools-panel preferences in the web view's local storage. Every
// read and write is guarded: a failed read gives the default, a failed write
// is dropped.

export type Theme = "dark" | "light";

export const THEME_KEY = "qvpdf.theme";
export const TOOLS_OPEN_KEY = "qvpdf.toolsopen";

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // dropped without a message
  }
}

export function readStoredTheme(): Theme {
  return read(THEME_KEY) === "light" ? "light" : "dark";
}

// Sets the root element's theme without storing it (start of the page).
export function setThemeAttribute(theme: Theme): void {
  document.documentElement.setAttribute("data-theme", theme);
}

export function applyTheme(theme: Theme): void {
  setThemeAttribute(theme);
  write(THEME_KEY, theme);
}

export function currentTheme(): Theme {
  const attr = document.documentElement.getAttribute("data-theme");
  return attr === "dark" || attr === "light" ? attr : readStoredTheme();
}

export function toggleTheme(): Theme {
  const next: Theme = currentTheme() === "dark" ? "light" : "dark";
  applyTheme(next);
  return next;
}

export function readToolsOpen(): boolean {
  return read(TOOLS_OPEN_KEY) === "true";
}

export function writeToolsOpen(open: boolean): void {
  write(TOOLS_OPEN_KEY, open ? "true" : "false");
}

export function toggleToolsOpen(open: boolean): boolean {
  const next = !open;
  writeToolsOpen(next);
  return next;
}

export function isMacPlatform(nav: { platform?: string; userAgent?: string }): boolean {
  return `${nav.platform ?? ""} ${nav.userAgent ?? ""}`.toLowerCase().includes("mac");
}

// The desktops this program has a share picker on: macOS's, and on Linux its
// own popover of the applications for PDF files.
export function hasSharePicker(nav: { platform?: string; userAgent?: string }): boolean {
  return isMacPlatform(nav) || `${nav.platform ?? ""} ${nav.userAgent ?? ""}`.toLowerCase().includes("linux");
}

export const UPDATE_SNOOZE_KEY = "qvpdf.update.snoozeUntil";
export const UPDATE_SKIPPED_KEY = "qvpdf.update.skippedVersion";

export interface UpdatePreferences {
  // Milliseconds since the epoch; null when none (or not a finite number).
  snoozeUntil: number | null;
  skippedVersion: string | null;
}

export function readUpdatePreferences(): UpdatePreferences {
  const raw = read(UPDATE_SNOOZE_KEY);
  const snooze = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return { snoozeUntil: Number.isFinite(snooze) ? snooze : null, skippedVersion: read(UPDATE_SKIPPED_KEY) };
}

export function snoozeUpdates(until: number): void {
  write(UPDATE_SNOOZE_KEY, String(until));
}

export function skipUpdateVersion(version: string): void {
  write(UPDATE_SKIPPED_KEY, version);
}
