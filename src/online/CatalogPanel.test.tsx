import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ApiError } from "./apiError";
import { CatalogPanel } from "./CatalogPanel";
import type { Catalog, CatalogResult } from "./catalog";
import type { AccountSession } from "./account";
import { KeyedDebouncer } from "../viewer/keyedDebouncer";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const RESULTS: CatalogResult[] = ["a", "b", "c", "d"].map((s) => ({ slug: `doc-${s}`, title: `Doc ${s.toUpperCase()}`, category: "Housing", statesAvailable: 50 }));

function fakeCatalog(over: Partial<Catalog> = {}): Catalog {
  return {
    probeCatalogSearchCapability: vi.fn(async () => true),
    searchCatalog: vi.fn(async () => RESULTS),
    openCatalogDoc: vi.fn(async () => {}),
    openPricing: vi.fn(async () => {}),
    openCatalogDocOnSite: vi.fn(async () => {}),
    openCatalogBrowse: vi.fn(async () => {}),
    openCatalogLearnMore: vi.fn(async () => {}),
    ...over,
  };
}

const signedIn: AccountSession = { status: "connected", user: { email: "a@b.c" } };
const flush = () => act(async () => {});

async function show(variant: "full" | "mini", catalog: Catalog, session: AccountSession = signedIn) {
  const onSignIn = vi.fn();
  const view = render(<CatalogPanel variant={variant} session={session} catalog={catalog} onSignIn={onSignIn} debouncer={new KeyedDebouncer()} />);
  await flush();
  return { onSignIn, view };
}

async function type(text: string) {
  fireEvent.change(screen.getByRole("searchbox", { name: "Search legal documents" }), { target: { value: text } });
  await act(async () => {
    vi.advanceTimersByTime(250);
  });
  await flush();
}

describe("catalogue panel", () => {
  it.each([
    [signedIn, "This feature is on its way. We'll light it up here the moment it ships.", false],
    [{ status: "disconnected" }, "Search a growing catalog of legal documents, fill them out with a guided wizard, and send them out for e-signature — right from your account.", true],
  ] as [AccountSession, string, boolean][])("shows the teaser without the capability (%j)", async (session, text, signInButton) => {
    const { onSignIn } = await show("full", fakeCatalog({ probeCatalogSearchCapability: vi.fn(async () => false) }), session);
    expect(screen.getByText("Legal documents & e-sign")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(!!screen.queryByRole("button", { name: "Sign in" })).toBe(signInButton);
    if (signInButton) fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(onSignIn).toHaveBeenCalledTimes(signInButton ? 1 : 0);
  });

  it("searches once after the pause and shows three rows in mini", async () => {
    vi.useFakeTimers();
    const catalog = fakeCatalog();
    await show("mini", catalog);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "le" } });
    await type("lease");
    expect(catalog.searchCatalog).toHaveBeenCalledTimes(1);
    expect(catalog.searchCatalog).toHaveBeenCalledWith("lease");
    expect(screen.getAllByRole("listitem")).toHaveLength(3);
    fireEvent.click(screen.getByText("Doc B"));
    expect(catalog.openCatalogDoc).toHaveBeenCalledWith("doc-b", expect.anything());
  });

  it("words empty, failed and refused answers", async () => {
    vi.useFakeTimers();
    const search = vi.fn(async (): Promise<CatalogResult[]> => []);
    const catalog = fakeCatalog({ searchCatalog: search });
    await show("full", catalog);
    expect(screen.getByText("Start typing to search the legal document catalog.")).toBeTruthy();
    await type("lease");
    expect(screen.getByText("No documents found for “lease”.")).toBeTruthy();
    search.mockRejectedValueOnce(new ApiError("x", "http", 500));
    await type("deed");
    expect(screen.getByText("Something went wrong. Try again in a moment.")).toBeTruthy();
    search.mockRejectedValueOnce(new ApiError("x", "unavailable", 404));
    await type("will");
    expect(screen.getByText("Legal documents & e-sign")).toBeTruthy();
  });

  it("drops an answer that a newer search overtook", async () => {
    vi.useFakeTimers();
    let first!: (r: CatalogResult[]) => void;
    const search = vi
      .fn()
      .mockImplementationOnce(() => new Promise<CatalogResult[]>((r) => (first = r)))
      .mockImplementationOnce(async () => [RESULTS[3]]);
    await show("full", fakeCatalog({ searchCatalog: search }));
    await type("old");
    await type("new");
    first(RESULTS.slice(0, 2));
    await flush();
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([expect.stringContaining("Doc D")]);
    expect(screen.getByText("50 states available")).toBeTruthy();
  });

  it.each([
    ["onUpgradeRequired", "The guided wizard is part of Quorvane’s paid plans."],
    ["onError", "Couldn’t start the wizard. Try again in a moment."],
  ])("a wizard answered by %s shows %s", async (callback, text) => {
    vi.useFakeTimers();
    const catalog = fakeCatalog({
      openCatalogDoc: vi.fn(async (_slug, cb) => (cb as unknown as Record<string, () => void>)[callback]()),
    });
    await show("full", catalog);
    await type("lease");
    fireEvent.click(screen.getByText("Doc A"));
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
  });
});
