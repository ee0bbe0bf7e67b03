// The account session: sign-in through the browser (the page hands the
// token back by a deep link or shows it for pasting), validation of the
// stored token against "/v1/me", and sign-out.

import { usableToken } from "./accessToken";
import { ApiError } from "./apiError";
import type { ServiceClient } from "./client";

export interface AccountUser {
  email?: string;
  name?: string;
  [field: string]: unknown;
}

export type AccountSession =
  | { status: "disconnected" }
  | { status: "validating" }
  | { status: "connected"; user: AccountUser }
  | { status: "unverified" }
  | { status: "invalid-token"; reason?: string };

export const isSignedIn = (s: AccountSession): boolean => s.status === "connected" || s.status === "unverified";

export interface AccountDeps {
  client: ServiceClient;
  tokens: {
    get(): Promise<string | null>;
    set(token: string): Promise<void>;
    clear(): Promise<void>;
  };
  getHostname(): Promise<string>;
  openUrl(url: string): Promise<void>;
  webAppOrigin(): Promise<string>;
  siteOrigin(): Promise<string>;
  log(message: string, detail?: unknown): void;
}

const FALLBACK_DEVICE = "Desktop App";

// The device name the sign-in page shows: blanks collapsed, control
// characters dropped, a trailing ".local" removed, at most 64 characters.
export function deviceName(host: string): string {
  const name = host
    .replace(/\s+/g, " ")
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f]/g, "")
    .trim()
    .replace(/\.local$/i, "");
  const cut = Array.from(name).slice(0, 64).join("");
  return cut || FALLBACK_DEVICE;
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function createAccount(deps: AccountDeps) {
  async function validateStoredToken(): Promise<AccountSession> {
    try {
      const user = (await deps.client.docFetch<AccountUser>("/v1/me", { expectAuth: true })) ?? {};
      deps.client.clearCapabilities();
      return { status: "connected", user };
    } catch (e) {
      if (e instanceof ApiError && e.kind === "unauthorized") {
        try {
          await deps.tokens.clear();
        } catch (c) {
          deps.log("validateStoredToken: clearApiToken failed after a genuine 401", c);
        }
        deps.client.clearCapabilities();
        return { status: "invalid-token" };
      }
      return { status: "unverified" };
    }
  }

  return {
    validateStoredToken,

    async connect(): Promise<void> {
      let name = FALLBACK_DEVICE;
      try {
        name = deviceName(await deps.getHostname());
      } catch {
        deps.log("connect: get_hostname failed, using the fallback device name");
      }
      try {
        await deps.openUrl(`${await deps.webAppOrigin()}/app-access?name=${encodeURIComponent(name)}`);
      } catch (e) {
        deps.log("connect: openUrl failed", e);
      }
    },

    async submitToken(text: string): Promise<AccountSession> {
      const token = usableToken(text);
      if (!token) return { status: "invalid-token" };
      try {
        await deps.tokens.set(token);
      } catch (e) {
        deps.log("submitToken: setApiToken failed", messageOf(e));
        return { status: "invalid-token", reason: messageOf(e) };
      }
      return validateStoredToken();
    },

    async restoreSession(): Promise<AccountSession> {
      let token: string | null;
      try {
        token = await deps.tokens.get();
      } catch (e) {
        deps.log("restoreSession: getApiToken failed", messageOf(e));
        return { status: "disconnected" };
      }
      return token ? validateStoredToken() : { status: "disconnected" };
    },

    async disconnect(): Promise<AccountSession> {
      try {
        await deps.tokens.clear();
      } catch (e) {
        deps.log("disconnect: clearApiToken failed", messageOf(e));
      }
      deps.client.clearCapabilities();
      return { status: "disconnected" };
    },

    async openManageAccount(): Promise<void> {
      try {
        await deps.openUrl(`${await deps.siteOrigin()}/account`);
      } catch (e) {
        deps.log("openManageAccount: openUrl failed", e);
      }
    },
  };
}

export type Account = ReturnType<typeof createAccount>;
