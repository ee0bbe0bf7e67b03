import { describe, expect, it } from "vitest";
import { applyTheme, readStoredTheme, THEME_KEY } from "./theme";

const store = (value: string | null) => ({ getItem: (k: string) => (k === THEME_KEY ? value : null) });

describe("stored theme", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    [null, "dark"],
    ["LIGHT", "dark"],
    ["sepia", "dark"],
  ] as const)("stored %s reads as %s", (stored, expected) => {
    expect(readStoredTheme(store(stored))).toBe(expected);
  });

  it("reads dark when storage fails", () => {
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
    };
    expect(readStoredTheme(broken)).toBe("dark");
    expect(readStoredTheme(null)).toBe("dark");
  });

  it("applies the theme to the root element", () => {
    applyTheme("light");
    expect(document.documentElement.dataset.theme).toBe("light");
    applyTheme("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });
});
