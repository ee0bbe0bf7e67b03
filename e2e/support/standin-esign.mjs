// The stand-in service's e-signature endpoints: POST /v1/esign/envelopes
// takes the multipart form (the PDF and the JSON payload) and keeps what it
// got; GET lists the envelopes with the statuses a test sets.

export const ESIGN_PATH = "/v1/esign/envelopes";

function readRaw(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on("data", (d) => chunks.push(d));
    req.on("end", () => resolve(Buffer.concat(chunks)));
  });
}

// The parts of a multipart/form-data body: {name, filename, type, data}.
export function multipartParts(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? "");
  if (!m) return [];
  const delimiter = Buffer.from(`--${m[1] ?? m[2]}`);
  const parts = [];
  let at = body.indexOf(delimiter);
  while (at !== -1) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === "--") break;
    const next = body.indexOf(delimiter, start);
    if (next === -1) break;
    const part = body.subarray(start + 2, next - 2);
    const split = part.indexOf("\r\n\r\n");
    const head = part.subarray(0, split).toString();
    const disposition = /content-disposition:[^\r\n]*/i.exec(head)?.[0] ?? "";
    parts.push({
      name: /\bname="([^"]*)"/.exec(disposition)?.[1],
      filename: /\bfilename="([^"]*)"/.exec(disposition)?.[1],
      type: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1],
      data: part.subarray(split + 4),
    });
    at = next;
  }
  return parts;
}

// The routes over the stand-in's state: state.esign.sent holds each request
// received, state.esign.envelopes the list answered.
export function esignRoutes(state) {
  state.esign = { sent: [], envelopes: [] };
  return {
    matches: (which, url) => which === "api" && url.pathname === ESIGN_PATH,
    async handle(req, res, answer) {
      const body = await readRaw(req);
      const authorization = req.headers.authorization ?? null;
      state.requests.push({ origin: "api", method: req.method, path: ESIGN_PATH, search: "", authorization, body: `${body.length} bytes` });
      if (req.method === "OPTIONS") return answer(req, res, 204);
      const user = state.users.get((authorization ?? "").replace(/^Bearer /, ""));
      if (!user) return answer(req, res, 401, { error: "unauthorized" });
      if (req.method === "GET") return answer(req, res, 200, state.esign.envelopes);
      if (req.method !== "POST") return answer(req, res, 405, {});
      const parts = multipartParts(body, req.headers["content-type"]);
      const file = parts.find((p) => p.name === "file");
      const payload = parts.find((p) => p.name === "payload");
      if (!file || !payload) return answer(req, res, 400, { error: "file and payload are required" });
      const envelopeId = `env-${state.esign.sent.length + 1}`;
      state.esign.sent.push({ envelopeId, filename: file.filename, type: file.type, bytes: file.data, payload: JSON.parse(payload.data.toString()) });
      state.esign.envelopes.push({ id: envelopeId, status: "sent" });
      return answer(req, res, 201, { envelopeId });
    },
  };
}
