// The stand-in service's Stowbox: the cloud files with their etags, the
// quota, and switches a test turns: offline (connections dropped), a PUT held
// open, requests that stall (never answered), content answers cut short,
// uploads applied whose answer is then lost, the recorded content uploads.

// A fresh Stowbox state: files maps an id to {name, bytes, etag, modifiedAt}.
export function stowboxState() {
  return {
    files: new Map(),
    accountId: "acc-1",
    limitBytes: 50 * 1024 * 1024,
    offline: false,
    // When true, content uploads are kept waiting (held holds their responses).
    holdPuts: false,
    held: [],
    // "METHOD path" of requests that get no answer at all while listed;
    // stalled counts them.
    stall: new Set(),
    stalled: 0,
    // When true, a content download sends only the first half of the file.
    cutContent: false,
    // This many content uploads are applied, then their connection is dropped unanswered.
    lostAnswers: 0,
    // Every content upload that reached the handler: {id, ifMatch, bytes, at, answered}.
    puts: [],
    // The X-Vault-Name header of each new upload, as sent.
    names: [],
    refused: [],
    nextId: 1,
    nextEtag: 1,
  };
}

export function putCloudFile(vault, id, name, bytes) {
  const etag = `"v${vault.nextEtag++}"`;
  vault.files.set(id, { name, bytes: Buffer.from(bytes), etag, modifiedAt: new Date().toISOString() });
  return etag;
}

// The X-Vault-Name header: plain printable ASCII, or UTF-8'' and percent escapes.
function decodeName(header) {
  const v = String(header ?? "");
  return v.startsWith("UTF-8''") ? decodeURIComponent(v.slice(7)) : v;
}

const record = (id, f) => ({ id, name: f.name, sizeBytes: f.bytes.length, modifiedAt: f.modifiedAt, etag: f.etag });

// Answers a request under /api/vault; answer(status, body, type) writes the response.
export function handleStowbox(vault, { req, res, path, raw, user, answer }) {
  if (vault.offline) {
    vault.refused.push({ method: req.method, path, at: Date.now() });
    req.socket.destroy();
    return;
  }
  if (vault.stall.has(`${req.method} ${path}`)) {
    vault.stalled++;
    return;
  }
  if (!user) return answer(401, { error: "unauthorized" });
  const used = () => [...vault.files.values()].reduce((n, f) => n + f.bytes.length, 0);
  if (path === "/api/vault/quota" && req.method === "GET") {
    return answer(200, { accountId: vault.accountId, usedBytes: used(), limitBytes: vault.limitBytes });
  }
  if (path === "/api/vault/files") {
    if (req.method === "GET") return answer(200, [...vault.files].map(([id, f]) => record(id, f)));
    if (req.method === "POST") {
      if (used() + raw.length > vault.limitBytes) return answer(413, { error: "storage full" });
      vault.names.push(req.headers["x-vault-name"]);
      const id = `up${vault.nextId++}`;
      putCloudFile(vault, id, decodeName(req.headers["x-vault-name"]), raw);
      return answer(200, record(id, vault.files.get(id)));
    }
  }
  const m = /^\/api\/vault\/files\/([^/]+)(\/content)?$/.exec(path);
  if (!m) return answer(404, { error: "not found" });
  const id = decodeURIComponent(m[1]);
  const file = vault.files.get(id);
  if (!file) return answer(404, { error: "not found" });
  if (m[2]) {
    if (req.method === "GET") return answer(200, vault.cutContent ? file.bytes.subarray(0, file.bytes.length >> 1) : file.bytes, "application/pdf");
    if (req.method !== "PUT") return answer(404, { error: "not found" });
    const put = { id, ifMatch: req.headers["if-match"] ?? null, bytes: raw, at: Date.now(), answered: false };
    vault.puts.push(put);
    const settle = () => {
      put.answered = true;
      if (put.ifMatch !== file.etag) return answer(412, { error: "etag mismatch" });
      file.bytes = raw;
      file.etag = `"v${vault.nextEtag++}"`;
      file.modifiedAt = new Date().toISOString();
      if (vault.lostAnswers > 0) {
        vault.lostAnswers--;
        req.socket.destroy();
        return;
      }
      return answer(200, record(id, file));
    };
    if (vault.holdPuts) {
      // closed: the program's end of the connection went away.
      const held = { put, settle, drop: () => req.socket.destroy(), closed: false };
      req.socket.once("close", () => (held.closed = true));
      vault.held.push(held);
    } else {
      settle();
    }
    return;
  }
  if (req.method === "GET") return answer(200, record(id, file));
  if (req.method === "PATCH") {
    file.name = JSON.parse(raw.toString() || "{}").name ?? file.name;
    return answer(204);
  }
  if (req.method === "DELETE") {
    vault.files.delete(id);
    return answer(204);
  }
  return answer(404, { error: "not found" });
}
