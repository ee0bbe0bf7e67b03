// Which entries of a list of files opened from the system become opens.

const URL_SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

// A file URL's local path; null for a file on another host or a malformed URL.
function fileUrlPath(entry: string): string | null {
  let url: URL;
  try {
    url = new URL(entry);
  } catch {
    return null;
  }
  if (url.hostname !== "" && url.hostname.toLowerCase() !== "localhost") return null;
  try {
    return decodeURIComponent(url.pathname);
  } catch {
    return null;
  }
}

export function acceptedOpenPaths(entries: readonly unknown[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const entry of entries) {
    if (typeof entry !== "string") continue;
    let path: string | null;
    if (entry.startsWith("file://")) path = fileUrlPath(entry);
    else if (URL_SCHEME.test(entry)) path = null;
    else path = entry;
    if (path === null || !path.toLowerCase().endsWith(".pdf") || seen.has(path)) continue;
    seen.add(path);
    out.push(path);
  }
  return out;
}
