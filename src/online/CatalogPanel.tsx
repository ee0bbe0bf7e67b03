// The legal-document catalogue panel: "full" (a Home section, cards) and
// "mini" (the Tools panel, at most three rows). A teaser while the service
// does not offer the search yet.

import { useEffect, useRef, useState } from "react";
import { BrandSymbols } from "../chrome/BrandMark";
import { KeyedDebouncer } from "../viewer/keyedDebouncer";
import { isApiError } from "./apiError";
import { isSignedIn, type AccountSession } from "./account";
import type { Catalog, CatalogResult } from "./catalog";

export const CATALOG_SEARCH_DEBOUNCE_MS = 250;
const SEARCH_KEY = "catalog-search";
const sharedDebouncer = new KeyedDebouncer();

export interface CatalogPanelProps {
  variant: "full" | "mini";
  session: AccountSession;
  catalog: Catalog;
  onSignIn(): void;
  debouncer?: KeyedDebouncer;
}

type Results = { phase: "idle" } | { phase: "searching" } | { phase: "failed" } | { phase: "done"; query: string; items: CatalogResult[] };
type WizardTrouble = "plan" | "failed" | null;

function Skeleton({ variant }: { variant: "full" | "mini" }) {
  const count = variant === "mini" ? 3 : 6;
  return (
    <div className={`catalog-skeleton catalog-skeleton-${variant}`} aria-hidden="true">
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className="catalog-skeleton-item" />
      ))}
    </div>
  );
}

export function CatalogPanel(p: CatalogPanelProps) {
  const debouncer = p.debouncer ?? sharedDebouncer;
  const [capable, setCapable] = useState<boolean | undefined>(undefined);
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<Results>({ phase: "idle" });
  const [trouble, setTrouble] = useState<WizardTrouble>(null);
  const request = useRef(0);
  const mounted = useRef(true);
  const signedIn = isSignedIn(p.session);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      debouncer.cancel(SEARCH_KEY);
    };
  }, [debouncer]);

  useEffect(() => {
    let live = true;
    void p.catalog.probeCatalogSearchCapability().then((c) => live && setCapable(c));
    return () => {
      live = false;
    };
  }, [p.session.status, p.catalog]);

  const search = (text: string) => {
    setQuery(text);
    const q = text.trim();
    if (!q) {
      debouncer.cancel(SEARCH_KEY);
      request.current += 1;
      setResults({ phase: "idle" });
      return;
    }
    setResults({ phase: "searching" });
    debouncer.schedule(SEARCH_KEY, CATALOG_SEARCH_DEBOUNCE_MS, () => {
      const mine = ++request.current;
      p.catalog.searchCatalog(q).then(
        (items) => {
          if (mounted.current && mine === request.current) setResults({ phase: "done", query: q, items });
        },
        (e) => {
          if (!mounted.current || mine !== request.current) return;
          if (isApiError(e, "unavailable")) setCapable(false);
          else setResults({ phase: "failed" });
        },
      );
    });
  };

  const open = (slug: string) => {
    setTrouble(null);
    void p.catalog.openCatalogDoc(slug, {
      onUpgradeRequired: () => setTrouble("plan"),
      onSignInRequired: () => p.onSignIn(),
      onError: () => setTrouble("failed"),
    });
  };

  if (capable === undefined) return <Skeleton variant={p.variant} />;

  if (!capable) {
    const mark = p.variant === "mini" ? 22 : 40;
    return (
      <section className={`catalog-panel catalog-${p.variant} catalog-teaser`}>
        <span className="catalog-mark" style={{ width: mark, height: mark }}>
          <BrandSymbols />
        </span>
        <h3>Legal documents &amp; e-sign</h3>
        <p>
          {signedIn
            ? "This feature is on its way. We'll light it up here the moment it ships."
            : "Search a growing catalog of legal documents, fill them out with a guided wizard, and send them out for e-signature — right from your account."}
        </p>
        <div className="catalog-actions">
          {!signedIn && (
            <button type="button" className="btn-primary" onClick={() => p.onSignIn()}>
              Sign in
            </button>
          )}
          <button type="button" className="btn-secondary" onClick={() => void p.catalog.openCatalogLearnMore()}>
            Learn more
          </button>
        </div>
      </section>
    );
  }

  const items = results.phase === "done" ? (p.variant === "mini" ? results.items.slice(0, 3) : results.items) : [];
  return (
    <section className={`catalog-panel catalog-${p.variant}`}>
      <input
        type="search"
        className="catalog-search"
        placeholder="Search legal documents…"
        aria-label="Search legal documents"
        value={query}
        onChange={(e) => search(e.target.value)}
      />
      {!signedIn && (
        <div className="catalog-chip">
          <span>Sign in to save results and request e-signatures.</span>
          <button type="button" className="account-link" onClick={() => p.onSignIn()}>
            Sign in
          </button>
        </div>
      )}
      {trouble === "plan" && (
        <div className="catalog-chip">
          <span>The guided wizard is part of Quorvane’s paid plans.</span>
          <button type="button" className="account-link" onClick={() => void p.catalog.openPricing()}>
            View plans
          </button>
        </div>
      )}
      {trouble === "failed" && <div className="catalog-chip">Couldn’t start the wizard. Try again in a moment.</div>}
      {results.phase === "idle" && p.variant === "full" && <p className="catalog-note">Start typing to search the legal document catalog.</p>}
      {results.phase === "searching" && <Skeleton variant={p.variant} />}
      {results.phase === "failed" && <p className="catalog-note">Something went wrong. Try again in a moment.</p>}
      {results.phase === "done" && results.items.length === 0 && (
        <p className="catalog-note">No documents found for “{results.query}”.</p>
      )}
      {items.length > 0 && (
        <ul className={`catalog-results catalog-results-${p.variant}`}>
          {items.map((r) => (
            <li key={r.slug}>
              <button type="button" className="catalog-result" onClick={() => open(r.slug)}>
                {p.variant === "full" && <span className="catalog-category">{r.category}</span>}
                <span className="catalog-title">{r.title}</span>
                {p.variant === "mini" && <span className="catalog-category">{r.category}</span>}
                {p.variant === "full" && typeof r.statesAvailable === "number" && (
                  <span className="catalog-states">{r.statesAvailable} states available</span>
                )}
              </button>
              {p.variant === "full" && (
                <button type="button" className="account-link" onClick={() => void p.catalog.openCatalogDocOnSite(r.slug)}>
                  View on site
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <button type="button" className="account-link catalog-browse" onClick={() => void p.catalog.openCatalogBrowse()}>
        Browse all documents
      </button>
    </section>
  );
}
