// A field's typed text over a value shown from elsewhere. What was typed
// holds until the shown value (or `reset`) changes; the new value is in the
// same render that brings it, never a frame behind the rest of the view.
import { useCallback, useState } from "react";

export function useDraft(shown: string, reset: unknown = null): [string, (text: string) => void] {
  const [draft, setDraft] = useState({ shown, reset, text: shown });
  const text = draft.shown === shown && Object.is(draft.reset, reset) ? draft.text : shown;
  const set = useCallback((next: string) => setDraft({ shown, reset, text: next }), [shown, reset]);
  return [text, set];
}
