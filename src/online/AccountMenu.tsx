// The title bar's account menu: "Sign in" (with the pasted-token form) while
// signed out, the account's avatar (Manage account, Sign out) while signed in.

import { useEffect, useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { TriangleAlert } from "lucide-react";
import { isSignedIn, type AccountSession } from "./account";
import { BAD_TOKEN } from "./accessToken";

export interface AccountMenuProps {
  session: AccountSession;
  // Increases when another part of the program asks the menu to open.
  openRequest: number;
  onSignIn(): void;
  onSubmitToken(token: string): void;
  onManageAccount(): void;
  onSignOut(): void;
}

const UNVERIFIED = "Couldn’t verify your account with Quorvane. We’ll check again next launch.";
const SIGN_IN_HELP =
  "Approve access in the browser window we just opened and you’ll be signed in here automatically. If it didn’t open, paste the access code it shows instead.";

export function accountInitial(session: AccountSession): string {
  const user = session.status === "connected" ? session.user : {};
  const name = typeof user.name === "string" ? user.name.trim() : "";
  const email = typeof user.email === "string" ? user.email.trim() : "";
  const source = name || email;
  return source ? source.charAt(0).toUpperCase() : "?";
}

export function AccountMenu(p: AccountMenuProps) {
  const [open, setOpen] = useState(false);
  const [token, setToken] = useState("");
  const [upward, setUpward] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const wrap = useRef<HTMLDivElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const signedIn = isSignedIn(p.session);
  const validating = p.session.status === "validating";
  const email = p.session.status === "connected" && typeof p.session.user.email === "string" ? p.session.user.email : "";

  useEffect(() => {
    if (p.session.status === "connected") {
      setOpen(false);
      setToken("");
    }
  }, [p.session.status]);

  const lastRequest = useRef(p.openRequest);
  useEffect(() => {
    if (p.openRequest === lastRequest.current) return;
    lastRequest.current = p.openRequest;
    setOpen(true);
    if (!signedIn) p.onSignIn();
  }, [p.openRequest, signedIn, p]);

  // Opens upward when the space below the button is too small for it.
  useLayoutEffect(() => {
    if (!open || !button.current || !popover.current) return;
    const below = window.innerHeight - button.current.getBoundingClientRect().bottom;
    setUpward(below < popover.current.offsetHeight + 8);
  }, [open, p.session.status]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setOpen(false);
      button.current?.focus();
    };
    const onPress = (e: MouseEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onPress);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onPress);
    };
  }, [open]);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!token.trim() || validating) return;
    p.onSubmitToken(token);
    setToken("");
  };

  return (
    <div className="account-menu" ref={wrap} onMouseDown={(e) => e.stopPropagation()}>
      {signedIn ? (
        <button
          ref={button}
          type="button"
          className="account-avatar"
          aria-label={p.session.status === "unverified" ? "Account — sign-in could not be verified" : `Account — signed in as ${email}`}
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          {p.session.status === "unverified" ? <TriangleAlert size={14} aria-hidden="true" /> : accountInitial(p.session)}
        </button>
      ) : (
        <button
          ref={button}
          type="button"
          className="icon-btn icon-btn-labeled"
          aria-expanded={open}
          onClick={() => {
            setOpen(true);
            p.onSignIn();
          }}
        >
          Sign in
        </button>
      )}
      {open && (
        <div ref={popover} className={`account-popover${upward ? " account-popover-up" : ""}`} role="dialog" aria-label="Account">
          {signedIn ? (
            <>
              {p.session.status === "unverified" ? (
                <p className="account-warning">{UNVERIFIED}</p>
              ) : (
                <p className="account-email">{email}</p>
              )}
              <button type="button" className="account-item" onClick={() => p.onManageAccount()}>
                Manage account
              </button>
              <button
                type="button"
                className="account-item"
                onClick={() => {
                  setOpen(false);
                  p.onSignOut();
                }}
              >
                Sign out
              </button>
            </>
          ) : (
            <form onSubmit={submit}>
              <p className="account-help">{SIGN_IN_HELP}</p>
              <label className="account-label" htmlFor="account-token">
                Access token
              </label>
              <input
                id="account-token"
                type="password"
                autoComplete="off"
                placeholder="Paste your access token"
                value={token}
                onChange={(e) => setToken(e.target.value)}
              />
              {p.session.status === "invalid-token" && <p className="account-error">{BAD_TOKEN}</p>}
              {validating && <p className="account-help">Verifying…</p>}
              <div className="account-actions">
                <button type="submit" className="btn-primary" disabled={!token.trim() || validating}>
                  Connect
                </button>
                <button type="button" className="account-link" onClick={() => p.onSignIn()}>
                  Open the sign-in page again
                </button>
              </div>
            </form>
          )}
        </div>
      )}
    </div>
  );
}
