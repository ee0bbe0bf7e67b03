// What the user typed as a web address, made into an http(s) URL, or null.

const SCHEME = /^[a-zA-Z][a-zA-Z0-9+.-]*$/;
const PORT_AND_PATH = /^\d+(\/.*)?$/;
const LABEL = "[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?";
const HOST_PORT_PATH = new RegExp(`^(?:localhost|(?:${LABEL}\\.)+${LABEL})(?::\\d+)?(?:\\/.*)?$`);

export function normalizeWebAddress(text: string): string | null {
  const t = text.trim();
  if (t === "") return null;
  const colon = t.indexOf(":");
  if (colon > 0) {
    const scheme = t.slice(0, colon);
    if (SCHEME.test(scheme) && !PORT_AND_PATH.test(t.slice(colon + 1))) {
      return /^https?$/i.test(scheme) ? t : null;
    }
  }
  return HOST_PORT_PATH.test(t) ? `https://${t}` : null;
}
