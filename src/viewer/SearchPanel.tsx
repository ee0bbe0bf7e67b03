import "./viewer.css";
import { X } from "lucide-react";
import type { PageMatch } from "../bridge/types";
import { MIN_QUERY_LENGTH, splitSnippet, totalHits } from "./search";

export interface SearchPanelProps {
  query: string;
  pages: readonly (readonly PageMatch[])[];
  activeIndex: number;
  searching: boolean;
  onSelect(flatIndex: number, pageIndex: number, indexInPage: number): void;
  onClose(): void;
}

function Body({ query, pages, activeIndex, searching, onSelect }: SearchPanelProps) {
  if (query === "") return <p className="search-panel-hint">Type to search this document.</p>;
  if (query.length < MIN_QUERY_LENGTH) return <p className="search-panel-hint">Keep typing to search…</p>;
  const total = totalHits(pages);
  if (total === 0 && !searching) return <p className="search-panel-hint">No matches for “{query}”.</p>;
  let flat = 0;
  const groups = pages.map((hits, page) => {
    const first = flat;
    flat += hits.length;
    if (hits.length === 0) return null;
    return (
      <div className="search-panel-group" key={page}>
        <h4>
          Page {page + 1} — {hits.length} {hits.length === 1 ? "match" : "matches"}
        </h4>
        {hits.map((hit, i) => {
          const [before, match, after] = splitSnippet(hit);
          const n = first + i;
          return (
            <button
              type="button"
              key={i}
              dir="auto"
              className={n === activeIndex ? "search-panel-row active" : "search-panel-row"}
              onClick={() => onSelect(n, page, i)}
            >
              {before}
              <span className="search-match-text">{match}</span>
              {after}
            </button>
          );
        })}
      </div>
    );
  });
  return (
    <>
      {groups}
      {searching && <p className="search-panel-hint">Searching…</p>}
    </>
  );
}

export function SearchPanel(p: SearchPanelProps) {
  const total = totalHits(p.pages);
  return (
    <section
      className="search-panel"
      aria-label="Search results"
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        e.preventDefault();
        e.stopPropagation();
        p.onClose();
      }}
    >
      <div className="search-panel-header">
        <span>
          Search results{total > 0 && <span className="search-panel-total"> {total}</span>}
        </span>
        <button type="button" className="icon-btn" aria-label="Close search" title="Close search (Esc)" onClick={p.onClose}>
          <X size={16} aria-hidden />
        </button>
      </div>
      <div className="search-panel-body">
        <Body {...p} />
      </div>
    </section>
  );
}
