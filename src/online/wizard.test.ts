import { describe, expect, it, vi } from "vitest";
import { ApiError } from "./apiError";
import { createCatalog } from "./catalog";
import { createClient } from "./client";
import { createWizardSessions, handleWizardAssembled, parseAssembledMessage, wizardDocumentTitle, type HandOffDeps } from "./wizard";

const ORIGINS = { api: "https://api.q.test", site: "https://q.test", webApp: "https://app.q.test" };
const ALLOWED = [ORIGINS.site, ORIGINS.api, ORIGINS.webApp];

function sessions(answer: () => Response) {
  const fetched = vi.fn(async (_u: string, _i: RequestInit) => answer());
  const opened: string[] = [];
  const client = createClient({
    config: async () => ({ apiBase: ORIGINS.api, serviceOrigins: ORIGINS }),
    getApiToken: async () => "qvk_t",
    fetch: fetched,
    log: () => {},
  });
  const wizard = createWizardSessions({ client, webAppOrigin: async () => ORIGINS.webApp, openWindow: async (u) => void opened.push(u) });
  return { wizard, fetched, opened, client };
}

describe("wizard sessions", () => {
  it("opens the session's URL and tracks the generation", async () => {
    const t = sessions(() => new Response('{"url":"https://app.q.test/w/1"}'));
    await t.wizard.openWizardWindow("non-disclosure-agreement");
    expect(t.fetched.mock.calls[0][0]).toBe("https://api.q.test/v1/wizard-session");
    expect(t.fetched.mock.calls[0][1].body).toBe('{"slug":"non-disclosure-agreement"}');
    expect(t.opened).toEqual(["https://app.q.test/w/1"]);
    expect(t.wizard.takeCurrentWizardSlug()).toEqual({ slug: "non-disclosure-agreement", generation: 1 });
    expect(t.wizard.takeCurrentWizardSlug()).toEqual({ slug: null, generation: 1 });
    expect(t.wizard.isCurrentWizardGeneration(1)).toBe(true);
  });

  it("refuses a bad slug before any request", async () => {
    const t = sessions(() => new Response('{"url":"https://app.q.test/w"}'));
    await expect(t.wizard.openWizardWindow("a_b")).rejects.toThrow('openWizardWindow: invalid document slug: "a_b"');
    expect(t.fetched).not.toHaveBeenCalled();
  });

  it.each([
    ["another host", "https://evil.test/w"],
    ["plain http", "http://app.q.test/w"],
    ["user info", "https://user:pw@app.q.test/w"],
    ["a user name", "https://user@app.q.test/w"],
    ["no URL", 7],
  ])("refuses a session URL with %s, without quoting it", async (_label, url) => {
    const t = sessions(() => new Response(JSON.stringify({ url })));
    const e = await t.wizard.openWizardWindow("lease").catch((x: unknown) => x);
    expect(e).toEqual(new Error("openWizardWindow: /v1/wizard-session returned a URL outside https://app.q.test"));
    expect(t.opened).toEqual([]);
  });

  it.each([
    { status: 403, called: "onUpgradeRequired" },
    { status: 401, called: "onSignInRequired" },
    { status: 500, called: "onError" },
  ])("a wizard refused with $status calls $called", async ({ status, called }) => {
    const t = sessions(() => new Response("{}", { status }));
    const catalog = createCatalog({ client: t.client, wizard: t.wizard, openUrl: async () => {}, siteOrigin: async () => ORIGINS.site, log: () => {} });
    const callbacks = { onUpgradeRequired: vi.fn(), onSignInRequired: vi.fn(), onError: vi.fn() };
    await catalog.openCatalogDoc("lease", callbacks);
    expect(callbacks[called as keyof typeof callbacks]).toHaveBeenCalledTimes(1);
  });

  it("searches with the trimmed query and skips empty ones", async () => {
    const t = sessions(() => new Response('[{"slug":"lease","title":"Lease","category":"Housing"}]'));
    const catalog = createCatalog({ client: t.client, wizard: t.wizard, openUrl: async () => {}, siteOrigin: async () => ORIGINS.site, log: () => {} });
    expect(await catalog.searchCatalog("   ")).toEqual([]);
    expect((await catalog.searchCatalog(" lease & co ")).map((r) => r.slug)).toEqual(["lease"]);
    expect(t.fetched.mock.calls.map((c) => c[0])).toEqual(["https://api.q.test/v1/catalog/search?q=lease%20%26%20co"]);
  });
});

describe("wizard hand-off", () => {
  it.each([
    [{ type: "quorvane:assembled", url: "https://app.q.test/out/a.pdf" }, true],
    [{ type: "quorvane:assembled", url: "https://evil.test/a.pdf" }, false],
    [{ type: "quorvane:assembled", url: "https://user:pw@app.q.test/out/a.pdf" }, false],
    [{ type: "quorvane:assembled", url: "" }, false],
    [{ type: "other", url: "https://app.q.test/a.pdf" }, false],
    [["quorvane:assembled"], false],
    ["menu", false],
    [null, false],
  ])("message %j is valid: %s", (payload, valid) => expect(parseAssembledMessage(payload, ALLOWED) !== null).toBe(valid));

  it.each([
    ["non-disclosure-agreement", "https://app.q.test/x.pdf", "Non Disclosure Agreement"],
    [" ", "https://app.q.test/out/rental--lease.PDF", "Rental Lease"],
    [null, "https://app.q.test/out/my%20deed.pdf", "My deed"],
    [null, "https://app.q.test/", "Document"],
  ])("title for %j and %s is %s", (slug, url, title) => expect(wizardDocumentTitle(slug, url)).toBe(title));

  function handOff(over: Partial<HandOffDeps> = {}): HandOffDeps {
    return {
      allowedOrigins: ALLOWED,
      docFetchBytes: vi.fn(async () => new Uint8Array([1])),
      openBytesTab: vi.fn(async () => 7),
      closeWizardWindow: vi.fn(async () => {}),
      registerLibraryEntry: vi.fn(),
      takeCurrentWizardSlug: () => ({ slug: "non-disclosure-agreement", generation: 2 }),
      isCurrentWizardGeneration: (g) => g === 2,
      onSuccess: vi.fn(),
      onError: vi.fn(),
      onInvalid: vi.fn(),
      log: vi.fn(),
      ...over,
    };
  }

  it("opens the document as a tab, records it and closes the current wizard", async () => {
    const d = handOff();
    await handleWizardAssembled({ type: "quorvane:assembled", url: "https://app.q.test/out/1.pdf" }, d);
    expect(d.openBytesTab).toHaveBeenCalledWith(new Uint8Array([1]), "Non Disclosure Agreement.pdf");
    expect(d.registerLibraryEntry).toHaveBeenCalledWith(7, { title: "Non Disclosure Agreement", source: "wizard", path: null });
    expect(d.closeWizardWindow).toHaveBeenCalled();
    expect(d.onSuccess).toHaveBeenCalledWith("Non Disclosure Agreement is ready — opened as a new tab.");
  });

  it("leaves a newer wizard open, ignores foreign payloads and passes download failures on", async () => {
    const older = handOff({ isCurrentWizardGeneration: () => false });
    await handleWizardAssembled({ type: "quorvane:assembled", url: "https://app.q.test/out/1.pdf" }, older);
    expect(older.closeWizardWindow).not.toHaveBeenCalled();

    const foreign = handOff();
    await handleWizardAssembled({ type: "quorvane:assembled", url: "https://evil.test/1.pdf" }, foreign);
    expect(foreign.onInvalid).toHaveBeenCalled();
    expect(foreign.docFetchBytes).not.toHaveBeenCalled();

    const failing = handOff({ docFetchBytes: async () => Promise.reject(new ApiError("x", "network")) });
    await handleWizardAssembled({ type: "quorvane:assembled", url: "https://app.q.test/out/1.pdf" }, failing);
    expect(failing.onError).toHaveBeenCalled();
    expect(failing.openBytesTab).not.toHaveBeenCalled();
    expect(failing.onSuccess).not.toHaveBeenCalled();
  });
});
