// The page side of the bridge, injected by the program at document start into
// the embedded pages: window.__QVPDF__.invoke(command, args) and
// window.__QVPDF__.listen(event, handler).
//
// A call is a POST to ipc://localhost/<command>. Its body is the argument
// object as JSON, or, when the arguments hold bytes (a Uint8Array or an
// ArrayBuffer at any depth), a frame:
//   u32 json length | JSON | u32 blob count | u32 length per blob | the blobs
// (little-endian), each byte value appearing in the JSON as {"$qvbytes": i}.
// The reply's X-Qvpdf-Reply header names its body: "json" (JSON text),
// "frame" (as above, placeholders becoming Uint8Arrays), "raw" (bytes) or
// "error" (the error text, which rejects the call).
(() => {
  "use strict";
  if (window.__QVPDF__) return;

  const ENDPOINT = "ipc://localhost/";
  const FRAME_TYPE = "application/x-qvpdf-frame";
  const BYTES_KEY = "$qvbytes";
  // The program's cap on a call's argument text (the JSON, byte values
  // apart): a longer one is refused here, before any of it is sent.
  const MAX_ARGUMENT_TEXT = 32 * 1024 * 1024;
  const TOO_LARGE = "bridge request arguments are larger than 32 MiB";
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const asU8 = (v) =>
    v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);

  function encodeArgs(args) {
    const blobs = [];
    const json = JSON.stringify(args === undefined || args === null ? {} : args, function (key, value) {
      const original = this[key];
      if (isBytes(original)) {
        blobs.push(asU8(original));
        return { [BYTES_KEY]: blobs.length - 1 };
      }
      return value;
    });
    // UTF-8 takes at least a byte for each UTF-16 unit.
    if (json.length > MAX_ARGUMENT_TEXT) return { tooLarge: true };
    if (blobs.length === 0) return { body: json, type: "application/json" };
    const head = encoder.encode(json);
    if (head.length > MAX_ARGUMENT_TEXT) return { tooLarge: true };
    let size = 8 + head.length + 4 * blobs.length;
    for (const b of blobs) size += b.length;
    const out = new Uint8Array(size);
    const view = new DataView(out.buffer);
    let at = 0;
    view.setUint32(at, head.length, true);
    out.set(head, (at += 4));
    at += head.length;
    view.setUint32(at, blobs.length, true);
    at += 4;
    for (const b of blobs) {
      view.setUint32(at, b.length, true);
      at += 4;
    }
    for (const b of blobs) {
      out.set(b, at);
      at += b.length;
    }
    return { body: out, type: FRAME_TYPE };
  }

  function parseJson(text, blobs) {
    return JSON.parse(text, (key, value) => {
      if (value !== null && typeof value === "object" && !Array.isArray(value)) {
        const keys = Object.keys(value);
        if (keys.length === 1 && keys[0] === BYTES_KEY) {
          const blob = blobs[value[BYTES_KEY]];
          if (blob === undefined) throw new Error("bridge reply names a missing blob");
          return blob;
        }
      }
      return value;
    });
  }

  function decodeFrame(buffer) {
    const view = new DataView(buffer);
    let at = 0;
    const need = (n) => {
      if (at + n > buffer.byteLength) throw new Error("bridge reply frame is truncated");
    };
    need(4);
    const jsonLength = view.getUint32(at, true);
    at += 4;
    need(jsonLength);
    const text = decoder.decode(new Uint8Array(buffer, at, jsonLength));
    at += jsonLength;
    need(4);
    const count = view.getUint32(at, true);
    at += 4;
    need(4 * count);
    const lengths = [];
    for (let i = 0; i < count; i++, at += 4) lengths.push(view.getUint32(at, true));
    const blobs = lengths.map((n) => {
      need(n);
      const blob = new Uint8Array(buffer, at, n);
      at += n;
      return blob;
    });
    return parseJson(text, blobs);
  }

  const failed = (e) => "bridge request failed: " + (e && e.message ? e.message : String(e));

  async function invoke(command, args) {
    let response;
    let encoded;
    try {
      encoded = encodeArgs(args);
    } catch (e) {
      throw failed(e);
    }
    if (encoded.tooLarge) throw TOO_LARGE;
    try {
      response = await fetch(ENDPOINT + encodeURIComponent(String(command)), {
        method: "POST",
        body: encoded.body,
        headers: { "Content-Type": encoded.type },
      });
    } catch (e) {
      throw failed(e);
    }
    const kind = response.headers.get("X-Qvpdf-Reply");
    if (kind === "error") throw await response.text();
    if (kind === "raw") return new Uint8Array(await response.arrayBuffer());
    if (kind === "frame") return decodeFrame(await response.arrayBuffer());
    if (kind === "json") {
      const text = await response.text();
      return text === "" ? null : parseJson(text, []);
    }
    throw "bridge reply of unknown kind: " + kind;
  }

  const listeners = new Map();

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  }

  // Called by the program to deliver an event to this page.
  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler(payload);
      } catch (e) {
        console.error("[bridge] listener of " + event + " failed:", e);
      }
    }
  }

  const api = Object.freeze({ invoke, listen });
  Object.defineProperty(window, "__QVPDF__", { value: api, enumerable: false });
  Object.defineProperty(window, "__QVPDF_EVENT__", { value: deliver, enumerable: false });
})();
