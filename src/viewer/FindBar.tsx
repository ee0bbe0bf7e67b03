import "./viewer.css";
import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import type { SearchOptions } from "../bridge/types";
import { findCounter } from "./search";

export interface FindBarProps {
  query: string;
  options: SearchOptions;
  activeIndex: number;
  total: number;
  searching: boolean;
  focusToken: number;
  onQueryChange(query: string): void;
  onOptionsChange(options: SearchOptions): void;
  onNext(): void;
  onPrevious(): void;
  onClose(): void;
}

function OptionToggle({ label, text, on, onToggle }: { label: string; text: string; on: boolean; onToggle(): void }) {
  return (
    <button type="button" className="icon-btn icon-btn-labeled" aria-label={label} title={label} aria-pressed={on} onClick={onToggle}>
      {text}
    </button>
  );
}

export function FindBar(p: FindBarProps) {
  const input = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, [p.focusToken]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      if (e.shiftKey) p.onPrevious();
      else p.onNext();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      p.onClose();
    }
  };

  const noHits = p.total === 0;
  return (
    <div className="find-bar" role="search">
      <input
        ref={input}
        type="text"
        placeholder="Find in document"
        aria-label="Find in document"
        value={p.query}
        onChange={(e) => p.onQueryChange(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <span className="find-bar-counter" aria-live="polite">
        {findCounter(p.query, p.activeIndex, p.total, p.searching)}
      </span>
      <OptionToggle label="Match case" text="Aa" on={p.options.matchCase} onToggle={() => p.onOptionsChange({ ...p.options, matchCase: !p.options.matchCase })} />
      <OptionToggle label="Whole word" text="Word" on={p.options.wholeWord} onToggle={() => p.onOptionsChange({ ...p.options, wholeWord: !p.options.wholeWord })} />
      <button type="button" className="icon-btn" aria-label="Previous match" title="Previous match (⇧Enter)" disabled={noHits} onClick={p.onPrevious}>
        <ChevronUp size={16} aria-hidden />
      </button>
      <button type="button" className="icon-btn" aria-label="Next match" title="Next match (Enter)" disabled={noHits} onClick={p.onNext}>
        <ChevronDown size={16} aria-hidden />
      </button>
      <button type="button" className="icon-btn" aria-label="Close find" title="Close (Esc)" onClick={p.onClose}>
        <X size={16} aria-hidden />
      </button>
    </div>
  );
}
