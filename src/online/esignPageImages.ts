// The builder's page images: each page asked once at the render width, kept
// until the builder closes, then released. Answers after that are released
// at once.

import { useCallback, useEffect, useRef, useState } from "react";
import { PAGE_RENDER_WIDTH } from "./esignDraft";

export type RenderPage = (pageIndex: number, widthPx: number) => Promise<string>;
export type LogFn = (message: string, error: unknown) => void;

export function useEsignPageImages(
  renderPage: RenderPage,
  release: (url: string) => void,
  log: LogFn,
): { images: ReadonlyMap<number, string>; request(pageIndex: number): void } {
  const [images, setImages] = useState<ReadonlyMap<number, string>>(new Map());
  const asked = useRef(new Set<number>());
  const held = useRef(new Set<string>());
  const open = useRef(true);
  const deps = useRef({ renderPage, release, log });
  deps.current = { renderPage, release, log };

  useEffect(() => {
    open.current = true;
    const urls = held.current;
    return () => {
      open.current = false;
      for (const url of urls) deps.current.release(url);
      urls.clear();
    };
  }, []);

  const request = useCallback((pageIndex: number) => {
    if (asked.current.has(pageIndex)) return;
    asked.current.add(pageIndex);
    deps.current.renderPage(pageIndex, PAGE_RENDER_WIDTH).then(
      (url) => {
        if (!open.current) {
          deps.current.release(url);
          return;
        }
        held.current.add(url);
        setImages((m) => new Map(m).set(pageIndex, url));
      },
      (e: unknown) => deps.current.log("esign builder page render failed", e),
    );
  }, []);

  return { images, request };
}
