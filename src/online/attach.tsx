// The online area in the program: its slice of the controller (the account
// session), the start-up steps (restoring the session, sign-in links, the
// wizard's hand-off) and the account menu of the title bar.

import type { ReactNode } from "react";
import { describeError } from "../bridge/errors";
import { deepLinks, online } from "../bridge/online";
import { opener } from "../bridge/shell";
import type { AppController } from "../controller/controller";
import { BAD_TOKEN } from "./accessToken";
import { createAccount, type AccountSession } from "./account";
import { AccountMenu } from "./AccountMenu";
import { CatalogPanel } from "./CatalogPanel";
import { createCatalog } from "./catalog";
import { originsOf } from "./client";
import { serviceClient, serviceOrigins, servicePort } from "./service";
import { handleSignInLink, SignInGate, UNSOLICITED_LINK_TEXT } from "./signInLink";
import { createWizardSessions, handleWizardAssembled, WIZARD_OPEN_FAILED } from "./wizard";
import { attachEsign } from "./attachEsign";
import { attachStowbox } from "./attachStowbox";
import { AccountBinding } from "./ownership";

export interface OnlineState {
  session: AccountSession;
  menuRequest: number;
}

export interface OnlineOptions {
  // The document library's record of a wizard document (when the library exists).
  registerLibraryEntry?(docId: number | undefined, entry: { title: string; source: "wizard"; path: null }): void;
}

export function attachOnline(controller: AppController, options: OnlineOptions = {}) {
  const slice = controller.slice<OnlineState>("online", { session: { status: "disconnected" }, menuRequest: 0 });
  const log = (message: string, detail?: unknown) => controller.log(message, detail);
  const gate = new SignInGate();
  const account = createAccount({
    client: serviceClient,
    tokens: { get: online.getApiToken, set: online.setApiToken, clear: online.clearApiToken },
    getHostname: online.getHostname,
    openUrl: opener.openUrl,
    webAppOrigin: async () => (await serviceOrigins()).webApp,
    siteOrigin: async () => (await serviceOrigins()).site,
    log,
  });
  const wizard = createWizardSessions({
    client: serviceClient,
    webAppOrigin: async () => (await serviceOrigins()).webApp,
    openWindow: online.openWizardWindow,
  });
  const catalog = createCatalog({
    client: serviceClient,
    wizard,
    openUrl: opener.openUrl,
    siteOrigin: async () => (await serviceOrigins()).site,
    log,
  });

  const binding = new AccountBinding();
  const stowbox = attachStowbox(controller, {
    port: servicePort,
    binding,
    readToken: () => online.getApiToken(),
    probeCapability: serviceClient.probeCapability,
    checkCapability: serviceClient.checkCapability,
    session: () => slice.state.session,
    signIn: () => openMenu(),
    revalidate: () => void restore(),
    openPricing: () => void catalog.openPricing(),
  });
  const setSession = (session: AccountSession) => {
    slice.set({ session });
    stowbox.sessionChanged(session);
  };

  const signIn = () => {
    gate.arm();
    void account.connect();
  };
  const submitToken = async (token: string) => {
    gate.disarm();
    setSession({ status: "validating" });
    setSession(await account.submitToken(token));
  };
  const signOut = async () => {
    gate.disarm();
    // Nothing of the account leaves once it asked to sign out.
    stowbox.signingOut();
    setSession(await account.disconnect());
  };
  const restore = async () => setSession(await account.restoreSession());
  const openMenu = () => slice.set({ menuRequest: slice.state.menuRequest + 1 });
  const esign = attachEsign(controller, {
    port: servicePort,
    binding,
    probeCapability: serviceClient.probeCapability,
    session: () => slice.state.session,
    signIn: openMenu,
    restoreSession: () => void restore(),
    openPricing: () => void catalog.openPricing(),
  });
  const registerLibraryEntry = options.registerLibraryEntry ?? esign.registerLibraryEntry;

  const onLink = (link: string) =>
    handleSignInLink(link, {
      gate,
      beginValidating: () => setSession({ status: "validating" }),
      submitToken: account.submitToken,
      onSession: (session) => {
        setSession(session);
        if (session.status === "invalid-token") controller.showNotice({ tone: "warning", message: BAD_TOKEN });
        if (session.status === "connected") {
          const email = typeof session.user.email === "string" ? session.user.email : "";
          controller.showNotice({ tone: "success", message: `Signed in as ${email}.` });
        }
      },
      onUnsolicited: () => controller.showNotice({ tone: "info", message: UNSOLICITED_LINK_TEXT }),
      onIgnored: () => log("deep-link: ignoring malformed link"),
    });

  controller.plug({
    startup: {
      readAccessToken: () => restore(),
      registerSignInLinks: () => {
        void deepLinks
          .getCurrent()
          .then((links) => (links ?? []).forEach((l) => void onLink(l)))
          .catch((e) => log("deep-link: getCurrent failed", e));
        return deepLinks.onOpenUrl((links) => links.forEach((l) => void onLink(l))).catch((e) => {
          log("deep-link: onOpenUrl registration failed", e);
          return () => {};
        });
      },
      subscribeWizard: () =>
        online.onWizardAssembled((payload) => {
          void (async () => {
            const allowedOrigins = originsOf(await serviceOrigins());
            await handleWizardAssembled(payload, {
              allowedOrigins,
              docFetchBytes: (url) => serviceClient.docFetchBytes(url),
              openBytesTab: (bytes, name) => controller.openBytesTab(bytes, name, { rethrow: true }),
              closeWizardWindow: online.closeWizardWindow,
              registerLibraryEntry: (docId, entry) => registerLibraryEntry(docId, entry),
              takeCurrentWizardSlug: wizard.takeCurrentWizardSlug,
              isCurrentWizardGeneration: wizard.isCurrentWizardGeneration,
              onSuccess: (message) => controller.setSuccessToast(message),
              onError: (e) => controller.setError(describeError(e, WIZARD_OPEN_FAILED)),
              onInvalid: (p) => console.warn("wizard-assembled: ignoring untrusted/malformed payload", p),
              log,
            });
          })();
        }),
    },
  });

  return {
    account,
    catalog,
    stowbox,
    wizard,
    gate,
    esign,
    // Signs in again when a panel finds the session expired.
    restoreSession: () => void restore(),
    // Opens the account menu (and starts a sign-in when signed out).
    openMenu,
    session: (): AccountSession => slice.state.session,
    // The catalogue panel for a host (the Home view, the Tools panel).
    catalogPanel(variant: "full" | "mini"): ReactNode {
      return <CatalogPanel variant={variant} session={slice.state.session} catalog={catalog} onSignIn={openMenu} />;
    },
    menu(): ReactNode {
      const s = slice.state;
      return (
        <AccountMenu
          session={s.session}
          openRequest={s.menuRequest}
          onSignIn={signIn}
          onSubmitToken={(t) => void submitToken(t)}
          onManageAccount={() => void account.openManageAccount()}
          onSignOut={() => void signOut()}
        />
      );
    },
  };
}

export type OnlineArea = ReturnType<typeof attachOnline>;
