import { afterEach, describe, expect, it, vi } from "vitest";
import { isSendableToken, usableToken } from "./accessToken";
import { createAccount, deviceName, type AccountDeps } from "./account";
import { createClient } from "./client";
import { handleSignInLink, parseSignInLink, SignInGate, TOKEN_PREFIX } from "./signInLink";

const ORIGINS = { api: "https://api.q.test", site: "https://q.test", webApp: "https://app.q.test" };

function setup(answer: (token: string | null) => Response | Promise<Response>) {
  let stored: string | null = null;
  const logs: unknown[][] = [];
  const opened: string[] = [];
  const client = createClient({
    config: async () => ({ apiBase: ORIGINS.api, serviceOrigins: ORIGINS }),
    getApiToken: async () => stored,
    fetch: async (_url, init) => answer(new Headers(init.headers).get("Authorization")),
    log: (...a) => logs.push(a),
  });
  const deps: AccountDeps = {
    client,
    tokens: {
      get: async () => stored,
      set: async (t) => void (stored = t),
      clear: async () => void (stored = null),
    },
    getHostname: async () => "Studio-Mac.local",
    openUrl: async (u) => void opened.push(u),
    webAppOrigin: async () => ORIGINS.webApp,
    siteOrigin: async () => ORIGINS.site,
    log: (...a) => logs.push(a),
  };
  return { account: createAccount(deps), deps, stored: () => stored, logs, opened };
}

describe("account session", () => {
  it.each([
    { status: 200, session: { status: "connected", user: { email: "a@b.c", name: "Ann" } }, kept: true },
    { status: 401, session: { status: "invalid-token" }, kept: false },
    { status: 500, session: { status: "unverified" }, kept: true },
  ])("a pasted token answered $status ends $session.status", async ({ status, session, kept }) => {
    const t = setup(() => new Response('{"email":"a@b.c","name":"Ann"}', { status }));
    expect(await t.account.submitToken(`  ${TOKEN_PREFIX}abc \n`)).toEqual(session);
    expect(t.stored()).toBe(kept ? `${TOKEN_PREFIX}abc` : null);
    expect(JSON.stringify(t.logs)).not.toContain("abc");
  });

  it("keeps the token when the service cannot be reached, and sends it as a bearer", async () => {
    const seen: (string | null)[] = [];
    const t = setup((auth) => {
      seen.push(auth);
      return Promise.reject(new TypeError("Could not connect"));
    });
    expect(await t.account.submitToken("qvk_x")).toEqual({ status: "unverified" });
    expect(seen).toEqual(["Bearer qvk_x"]);
    expect(t.stored()).toBe("qvk_x");
  });

  it("restores nothing without a token, signs out and refuses an empty paste", async () => {
    const fetched = vi.fn(() => new Response("{}"));
    const t = setup(fetched);
    expect(await t.account.restoreSession()).toEqual({ status: "disconnected" });
    expect(await t.account.submitToken("   ")).toEqual({ status: "invalid-token" });
    expect(fetched).not.toHaveBeenCalled();
    await t.deps.tokens.set("qvk_y");
    expect((await t.account.restoreSession()).status).toBe("connected");
    expect(await t.account.disconnect()).toEqual({ status: "disconnected" });
    expect(t.stored()).toBeNull();
  });

  it.each([
    ["qvk_abc", "qvk_abc"],
    ["  qvk_abc\n", "qvk_abc"],
    ["\tqvk_abc\r\n", "qvk_abc"],
    ["\u00a0qvk_abc\ufeff", "qvk_abc"],
    ["qvk_a b~!", "qvk_a b~!"],
    ["qvk_abc\u200b", null],
    ["qvk_a\nbc", null],
    ["qvk_a\tbc", null],
    ["qvk_a\u007fbc", null],
    ["qvk_\u00e9", null],
    ["qvk_\u2011x", null],
    ["   ", null],
    ["", null],
    ["q".repeat(4096), "q".repeat(4096)],
    ["q".repeat(4097), null],
  ])("the token rule makes %j %j", (text, token) => {
    expect(usableToken(text)).toBe(token);
    expect(isSendableToken(text)).toBe(token === text);
  });

  it("refuses a pasted token no header could carry before storing or sending it", async () => {
    const fetched = vi.fn(() => new Response("{}"));
    const t = setup(fetched);
    for (const text of ["qvk_abc\u200b", "qvk_ab\ncd"]) expect(await t.account.submitToken(text)).toEqual({ status: "invalid-token" });
    expect(t.stored()).toBeNull();
    expect(fetched).not.toHaveBeenCalled();
  });

  it("treats a stored token no header could carry as a bad token: cleared, never sent, not taken for a network failure", async () => {
    const fetched = vi.fn(() => new Response("{}"));
    const t = setup(fetched);
    await t.deps.tokens.set("qvk_abc\u200b");
    expect(await t.account.restoreSession()).toEqual({ status: "invalid-token" });
    expect(t.stored()).toBeNull();
    expect(fetched).not.toHaveBeenCalled();
  });

  it("opens the sign-in page with the device name", async () => {
    const t = setup(() => new Response("{}"));
    await t.account.connect();
    t.deps.getHostname = () => Promise.reject(new Error("no host"));
    await t.account.connect();
    expect(t.opened).toEqual(["https://app.q.test/app-access?name=Studio-Mac", "https://app.q.test/app-access?name=Desktop%20App"]);
  });

  it.each([
    ["Studio-Mac.local", "Studio-Mac"],
    ["  my\t\tbox  ", "my box"],
    ["a\u0001b\u007fc", "abc"],
    ["   ", "Desktop App"],
    ["host.LOCAL", "host"],
    ["x".repeat(70), "x".repeat(64)],
  ])("device name of %j is %j", (host, name) => expect(deviceName(host)).toBe(name));
});

describe("sign-in links", () => {
  afterEach(() => vi.useRealTimers());

  const good = `qvpdf://auth?token=${TOKEN_PREFIX}abc`;
  it.each([
    [good, `${TOKEN_PREFIX}abc`],
    [`qvpdf://auth/?token=${TOKEN_PREFIX}abc`, `${TOKEN_PREFIX}abc`],
    [`qvpdf://auth?token=${TOKEN_PREFIX}${"a".repeat(196)}`, `${TOKEN_PREFIX}${"a".repeat(196)}`],
    [`qvpdf://auth?token=${TOKEN_PREFIX}${"a".repeat(197)}`, null],
    [`qvpdf://x?token=${TOKEN_PREFIX}abc`, null],
    [`qvpdf://auth/x?token=${TOKEN_PREFIX}abc`, null],
    ["qvpdf://auth?token=abc", null],
    ["qvpdf://auth?token=", null],
    [`https://auth?token=${TOKEN_PREFIX}abc`, null],
    ["not a link", null],
  ])("%s gives %s", (link, token) => expect(parseSignInLink(link)).toBe(token));

  it("a link whose token holds a newline or an invisible character ends in the bad-token state, storing nothing", async () => {
    const t = setup(() => new Response("{}"));
    for (const link of [`qvpdf://auth?token=${TOKEN_PREFIX}ab%0Acd`, `qvpdf://auth?token=${TOKEN_PREFIX}ab%E2%80%8B`]) {
      const gate = new SignInGate();
      gate.arm();
      const deps = { ...linkDeps(gate), submitToken: t.account.submitToken };
      await handleSignInLink(link, deps);
      expect(deps.onSession).toHaveBeenCalledWith({ status: "invalid-token" });
      gate.disarm();
    }
    expect(t.stored()).toBeNull();
  });

  function linkDeps(gate: SignInGate) {
    return {
      gate,
      beginValidating: vi.fn(),
      submitToken: vi.fn(async () => ({ status: "connected" as const, user: { email: "a@b.c" } })),
      onSession: vi.fn(),
      onUnsolicited: vi.fn(),
      onIgnored: vi.fn(),
    };
  }

  it("accepts a link only while a sign-in is pending, once", async () => {
    vi.useFakeTimers();
    const gate = new SignInGate();
    const deps = linkDeps(gate);
    await handleSignInLink(good, deps);
    expect(deps.onUnsolicited).toHaveBeenCalledTimes(1);
    gate.arm();
    await handleSignInLink("qvpdf://auth/x", deps);
    expect(deps.onIgnored).toHaveBeenCalledTimes(1);
    await handleSignInLink(good, deps);
    expect(deps.submitToken).toHaveBeenCalledWith(`${TOKEN_PREFIX}abc`);
    expect(deps.onSession).toHaveBeenCalledWith({ status: "connected", user: { email: "a@b.c" } });
    await handleSignInLink(good, deps);
    expect(deps.onUnsolicited).toHaveBeenCalledTimes(2);
  });

  it("stops waiting 300 s after the sign-in began", async () => {
    vi.useFakeTimers();
    const gate = new SignInGate();
    const deps = linkDeps(gate);
    gate.arm();
    vi.advanceTimersByTime(299_000);
    gate.arm();
    vi.advanceTimersByTime(299_000);
    expect(gate.pending).toBe(true);
    vi.advanceTimersByTime(2_000);
    await handleSignInLink(good, deps);
    expect(deps.submitToken).not.toHaveBeenCalled();
    expect(deps.onUnsolicited).toHaveBeenCalledTimes(1);
  });
});
