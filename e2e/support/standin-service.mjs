// A stand-in for the web service, for the tests only: three HTTPS origins
// (API, site, web app) on 127.0.0.1, with a certificate made for this run by
// openssl. It answers the requests the client makes (CORS included), serves
// the sign-in page and the wizard pages, and records what it was asked.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";
import { PDFDocument } from "pdf-lib";
import { esignRoutes } from "./standin-esign.mjs";
import { handleStowbox, stowboxState } from "./standin-stowbox.mjs";

// A self-signed certificate for 127.0.0.1 in dir: {cert, key} paths.
export function makeTestCertificate(dir) {
  const cert = join(dir, "standin-cert.pem");
  const key = join(dir, "standin-key.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
  ], { stdio: "ignore" });
  return { cert, key };
}

const CORS_HEADERS = {
  "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE",
  "Access-Control-Allow-Headers": "Authorization, Content-Type, Accept, If-Match, X-Vault-Name",
};

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server.address().port));
  });
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on("data", (d) => chunks.push(d));
    req.on("end", () => resolve(Buffer.concat(chunks)));
  });
}

// Stages a finished wizard: a one-page PDF at /out/rental-lease.pdf on the
// API and a wizard page that hands it over. Answers that page's address.
export async function stageWizardDocument(standin) {
  const doc = await PDFDocument.create();
  doc.addPage([612, 792]);
  standin.state.files.set("api:/out/rental-lease.pdf", await doc.save());
  standin.state.pages.set(
    "webApp:/wizard/done",
    `<!doctype html><script>window.postMessage({ type: "quorvane:assembled", url: "${standin.origins.api}/out/rental-lease.pdf" }, location.origin);</script>`,
  );
  return `${standin.origins.webApp}/wizard/done`;
}

// An account of its own: its token, its user record and a Stowbox store
// that only its token reaches. Answers the store.
export function addAccount(standin, token, user) {
  standin.state.users.set(token, user);
  const vault = stowboxState();
  vault.accountId = user.id;
  standin.state.vaults.set(user.id, vault);
  return vault;
}

// Starts the three origins. users maps a token to its user record; pages
// maps a web-app path to the HTML it serves; files maps a path (on any
// origin) to bytes served to a bearer; raw maps a path (on any origin) to
// {headers, body} served to anyone.
export async function startStandin({ cert, key, tokenPrefix }) {
  const tls = { cert: readFileSync(cert), key: readFileSync(key) };
  const state = {
    users: new Map(),
    pages: new Map(),
    files: new Map(),
    raw: new Map(),
    requests: [],
    reports: [],
    issued: null,
    handBack: true,
    vault: stowboxState(),
    // The stores of further accounts, by the id of their user record: a
    // request goes to the store of its token's user (else to vault).
    vaults: new Map(),
  };
  const origins = {};
  const esign = esignRoutes(state);

  const answer = (req, res, status, body, type = "application/json") => {
    const headers = { "Access-Control-Allow-Origin": req.headers.origin ?? "*", ...CORS_HEADERS };
    if (body !== undefined) headers["Content-Type"] = type;
    res.writeHead(status, headers);
    res.end(body === undefined ? undefined : typeof body === "string" || body instanceof Uint8Array ? body : JSON.stringify(body));
  };

  const handler = (which) => async (req, res) => {
    const url = new URL(req.url, origins[which]);
    if (esign.matches(which, url)) return esign.handle(req, res, answer);
    const raw = await readBody(req);
    const body = raw.toString();
    state.requests.push({ origin: which, method: req.method, path: url.pathname, search: url.search, authorization: req.headers.authorization ?? null, body });
    if (req.method === "OPTIONS") return answer(req, res, 204);
    const bearer = (req.headers.authorization ?? "").replace(/^Bearer /, "");
    const user = state.users.get(bearer);

    if (which === "api" && url.pathname.startsWith("/api/vault")) {
      const vault = (user && state.vaults.get(user.id)) ?? state.vault;
      return handleStowbox(vault, { req, res, path: url.pathname, raw, user, answer: (...a) => answer(req, res, ...a) });
    }
    if (which === "api" && url.pathname === "/v1/me") return user ? answer(req, res, 200, user) : answer(req, res, 401, { error: "unauthorized" });
    if (which === "api" && url.pathname === "/v1/catalog/search") return answer(req, res, 200, []);
    if (which === "api" && url.pathname === "/v1/wizard-session") {
      if (!user) return answer(req, res, 401, {});
      const { slug } = JSON.parse(body || "{}");
      return answer(req, res, 200, { url: `${origins.webApp}/wizard/${slug}` });
    }
    if (which === "webApp" && url.pathname === "/app-access") {
      // The sign-in page: a fresh token, handed back by the deep link (or
      // only shown, for pasting, when handBack is off).
      if (!state.handBack) return answer(req, res, 200, "<!doctype html><p>Copy your access code.</p>", "text/html");
      const token = `${tokenPrefix}${Math.random().toString(36).slice(2)}`;
      state.users.set(token, { email: "ann@example.test", name: "Ann Example", id: "acc-1" });
      state.issued = token;
      const link = `qvpdf://auth?token=${encodeURIComponent(token)}`;
      return answer(req, res, 200, `<!doctype html><a id="return" href="${link}">${link}</a>`, "text/html");
    }
    if (which === "webApp" && url.pathname === "/report") {
      state.reports.push(JSON.parse(body || "null"));
      return answer(req, res, 204);
    }
    const served = state.raw.get(`${which}:${url.pathname}`);
    if (served) {
      res.writeHead(200, served.headers);
      return res.end(served.body);
    }
    if (state.pages.has(`${which}:${url.pathname}`)) return answer(req, res, 200, state.pages.get(`${which}:${url.pathname}`), "text/html");
    if (state.files.has(`${which}:${url.pathname}`)) {
      return user ? answer(req, res, 200, state.files.get(`${which}:${url.pathname}`), "application/pdf") : answer(req, res, 401, {});
    }
    return answer(req, res, 404, { error: "not found" });
  };

  const servers = [];
  for (const which of ["api", "site", "webApp"]) {
    const server = createServer(tls, handler(which));
    servers.push(server);
    origins[which] = `https://127.0.0.1:${await listen(server)}`;
  }
  return {
    origins,
    state,
    // The program's environment for these origins.
    env: { QVPDF_API_ORIGIN: origins.api, QVPDF_SITE_ORIGIN: origins.site, QVPDF_WEB_APP_ORIGIN: origins.webApp, QVPDF_SERVICE_TEST_CERT: cert },
    stop: () => Promise.all(servers.map((s) => new Promise((r) => { s.closeAllConnections?.(); s.close(r); }))),
  };
}
