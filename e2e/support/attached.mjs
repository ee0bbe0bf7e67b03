// A PDF whose encryption guards only its attachment, written by hand with
// revision 4 RC4 (no tool writes an /EFF crypt filter alone), for the unit
// tests and the end-to-end runs alike.
import { Buffer } from "node:buffer";
import { createHash } from "node:crypto";


const PASSWORD_PAD = Buffer.from("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A", "hex");

function md5(...parts) {
  const h = createHash("md5");
  for (const p of parts) h.update(p);
  return h.digest();
}

function rc4(key, data) {
  const s = Array.from({ length: 256 }, (_, i) => i);
  for (let i = 0, j = 0; i < 256; i++) {
    j = (j + s[i] + key[i % key.length]) & 255;
    [s[i], s[j]] = [s[j], s[i]];
  }
  const out = Buffer.from(data);
  for (let k = 0, i = 0, j = 0; k < out.length; k++) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    [s[i], s[j]] = [s[j], s[i]];
    out[k] ^= s[(s[i] + s[j]) & 255];
  }
  return out;
}

const padded = (pw) => Buffer.concat([Buffer.from(pw, "latin1"), PASSWORD_PAD]).subarray(0, 32);

// A one-page PDF (a black square) whose only encrypted part is the embedded
// file "a.txt" holding `attached` (RC4-128 through an /EFF crypt filter),
// which opens with the user password `user`.
export function attachmentEncryptedPdf(user, attached) {
  const id = Buffer.alloc(16, 0x11);
  const p = -4;
  const pBytes = Buffer.alloc(4);
  pBytes.writeInt32LE(p);
  const rounds = (key, data) => {
    let out = data;
    for (let i = 0; i < 20; i++) out = rc4(key.map((c) => c ^ i), out);
    return out;
  };
  let h = md5(padded("owner"));
  for (let i = 0; i < 50; i++) h = md5(h);
  const o = rounds(h, padded(user));
  h = md5(padded(user), o, pBytes, id);
  for (let i = 0; i < 50; i++) h = md5(h);
  const key = h.subarray(0, 16);
  const u = Buffer.concat([rounds(key, md5(PASSWORD_PAD, id)), Buffer.alloc(16)]);
  const objectKey = md5(key, Buffer.from([6, 0, 0, 0, 0])).subarray(0, 16);
  const file = rc4(objectKey, Buffer.from(attached, "latin1"));
  const hex = (b) => `<${b.toString("hex")}>`;
  const square = "0 g 0 0 100 50 re f";
  const bodies = [
    "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 5 0 R] >> >> >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
    `<< /Length ${square.length} >>\nstream\n${square}\nendstream`,
    "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 6 0 R >> >>",
    Buffer.concat([Buffer.from(`<< /Type /EmbeddedFile /Length ${file.length} >>\nstream\n`), file, Buffer.from("\nendstream")]),
    `<< /Filter /Standard /V 4 /R 4 /Length 128 /P ${p} /O ${hex(o)} /U ${hex(u)} ` +
      "/CF << /StdCF << /CFM /V2 /AuthEvent /EFOpen /Length 16 >> >> /StmF /Identity /StrF /Identity /EFF /StdCF >>",
  ];
  const chunks = [Buffer.from("%PDF-1.7\n")];
  let at = chunks[0].length;
  const offsets = [];
  bodies.forEach((body, i) => {
    offsets.push(at);
    const chunk = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), typeof body === "string" ? Buffer.from(body, "latin1") : body, Buffer.from("\nendobj\n")]);
    chunks.push(chunk);
    at += chunk.length;
  });
  const xref = [`xref\n0 ${bodies.length + 1}\n0000000000 65535 f \n`, ...offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`)].join("");
  chunks.push(Buffer.from(`${xref}trailer\n<< /Size ${bodies.length + 1} /Root 1 0 R /Encrypt 7 0 R /ID [${hex(id)} ${hex(id)}] >>\nstartxref\n${at}\n%%EOF\n`));
  return new Uint8Array(Buffer.concat(chunks));
}
