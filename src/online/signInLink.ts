// Sign-in deep links (qvpdf://auth?token=…): accepted only while a sign-in
// the user started is pending, so that a link from elsewhere cannot sign
// the program into another account unasked.

import type { AccountSession } from "./account";

// The fixed start of the service's access tokens (a setting of the build).
export const TOKEN_PREFIX = "qvk_";
export const SIGN_IN_PENDING_MS = 300_000;
export const UNSOLICITED_LINK_TEXT = "Sign-in link ignored — start from the app.";

// The token of a well-formed sign-in link; null for anything else.
export function parseSignInLink(link: string): string | null {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return null;
  }
  if (url.protocol !== "qvpdf:" || url.host !== "auth") return null;
  if (url.pathname !== "" && url.pathname !== "/") return null;
  const token = url.searchParams.get("token");
  if (!token || token.length > 200 || !token.startsWith(TOKEN_PREFIX)) return null;
  return token;
}

// Pending for five minutes after a sign-in starts.
export class SignInGate {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private armed = false;

  get pending(): boolean {
    return this.armed;
  }

  arm(): void {
    this.clearTimer();
    this.armed = true;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.armed = false;
    }, SIGN_IN_PENDING_MS);
  }

  disarm(): void {
    this.clearTimer();
    this.armed = false;
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export interface SignInLinkDeps {
  gate: SignInGate;
  beginValidating(): void;
  submitToken(token: string): Promise<AccountSession>;
  onSession(session: AccountSession): void;
  onUnsolicited(): void;
  onIgnored(): void;
}

export async function handleSignInLink(link: string, deps: SignInLinkDeps): Promise<void> {
  const token = parseSignInLink(link);
  if (!token) {
    deps.onIgnored();
    return;
  }
  if (!deps.gate.pending) {
    deps.onUnsolicited();
    return;
  }
  deps.gate.disarm();
  deps.beginValidating();
  deps.onSession(await deps.submitToken(token));
}
