import { useCallback, useRef } from "react";

// A ref for an <img>: when the element is taken out it lets go of its
// decoded picture at once, without waiting for the collector to free it.
export function useReleasingImageRef(): (el: HTMLImageElement | null) => void {
  const last = useRef<HTMLImageElement | null>(null);
  return useCallback((el: HTMLImageElement | null) => {
    if (el) last.current = el;
    else if (last.current) {
      last.current.removeAttribute("src");
      last.current = null;
    }
  }, []);
}
