import { afterEach, describe, expect, it } from "vitest";
import { panelForActivatedTab, pressSearch, toggleThumbnails } from "./leftPanel";
import { currentTheme, hasSharePicker, isMacPlatform, readStoredTheme, readToolsOpen, toggleTheme, toggleToolsOpen } from "./preferences";

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

describe("workspace model", () => {
  it("moves the left panel between thumbnails, search and hidden", () => {
    expect(toggleThumbnails("thumbnails")).toBe("hidden");
    expect(toggleThumbnails("search")).toBe("thumbnails");
    expect(toggleThumbnails("hidden")).toBe("thumbnails");
    expect(pressSearch("search", true)).toEqual({ panel: "thumbnails", search: "close" });
    expect(pressSearch("search", false)).toEqual({ panel: "search", search: "open" });
    expect(panelForActivatedTab("search", false)).toBe("thumbnails");
    expect(panelForActivatedTab("hidden", true)).toBe("search");
    expect(panelForActivatedTab("hidden", false)).toBe("hidden");
  });

  it("keeps preferences in local storage with safe defaults", () => {
    localStorage.setItem("qvpdf.theme", "sepia");
    expect(readStoredTheme()).toBe("dark");
    expect(currentTheme()).toBe("dark");
    expect(toggleTheme()).toBe("light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(localStorage.getItem("qvpdf.theme")).toBe("light");
    expect(readToolsOpen()).toBe(false);
    expect(toggleToolsOpen(false)).toBe(true);
    expect(readToolsOpen()).toBe(true);
    expect(isMacPlatform({ platform: "Linux x86_64", userAgent: "AppleWebKit/605.1.15" })).toBe(false);
    expect(isMacPlatform({ platform: "MacIntel", userAgent: "" })).toBe(true);
    // The Share button shows where there is a share picker.
    const linux = { platform: "Linux x86_64", userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15" };
    expect([linux, { platform: "MacIntel", userAgent: "" }, { platform: "Win32", userAgent: "Windows NT 10.0" }].map(hasSharePicker)).toEqual([
      true,
      true,
      false,
    ]);
  });
});
