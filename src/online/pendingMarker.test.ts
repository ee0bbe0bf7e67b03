import { afterEach, describe, expect, it } from "vitest";
import * as bridge from "../bridge/client";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { hostMarkerFiles, markerBytes, markerPathFor, parseMarker, readMarker, versionDigest } from "./pendingMarker";

let fake: FakeBridge | undefined;
afterEach(() => fake?.uninstall());

describe("pending markers", () => {
  it.each([
    ["/v/a/f1.pdf", "/v/a/f1.pending.json"],
    ["/v/a/f.pdf.pdf", "/v/a/f.pdf.pending.json"],
    ["/v/a/f1", "/v/a/f1.pending.json"],
  ])("sits beside %s at %s", (cache, marker) => {
    expect(markerPathFor(cache)).toBe(marker);
  });

  it.each([
    ['{"etag":"\\"e1\\"","savedAt":5}', { status: "ok", marker: { etag: '"e1"', savedAt: 5, known: [] } }],
    ['{"etag":"","savedAt":0,"extra":true}', { status: "ok", marker: { etag: "", savedAt: 0, known: [] } }],
    [`{"etag":"e","savedAt":1,"known":["${"ab".repeat(32)}","short",5]}`, { status: "ok", marker: { etag: "e", savedAt: 1, known: ["ab".repeat(32)] } }],
    ['{"etag":"e","savedAt":1,"known":"x"}', { status: "ok", marker: { etag: "e", savedAt: 1, known: [] } }],
    ['{"etag":1,"savedAt":5}', { status: "corrupt" }],
    ['{"etag":"e","savedAt":"5"}', { status: "corrupt" }],
    ['["e",5]', { status: "corrupt" }],
    ["null", { status: "corrupt" }],
    ["{", { status: "corrupt" }],
    ["", { status: "corrupt" }],
  ])("reads %s", (text, reading) => {
    expect(parseMarker(text)).toEqual(reading);
  });

  it("reads back what it writes; an unreadable marker is corrupt, a missing one none", async () => {
    const disk = new Map<string, Uint8Array>();
    fake = installFakeBridge({
      path_exists: (a) => disk.has(a.path as string) || a.path === "/v/locked.pending.json",
      read_document_bytes: (a) => {
        const b = disk.get(a.path as string);
        if (!b) throw `Could not read "${String(a.path)}"`;
        return b;
      },
    });
    const files = hostMarkerFiles(bridge);
    disk.set("/v/f1.pending.json", markerBytes({ etag: "e1", savedAt: 7, known: [await versionDigest(new Uint8Array([1, 2]))] }));
    expect(await readMarker(files, "/v/f1.pdf")).toEqual({
      status: "ok",
      // SHA-256 of the bytes 01 02.
      marker: { etag: "e1", savedAt: 7, known: ["a12871fee210fb8619291eaea194581cbd2531e4b23759d225f6806923f63222"] },
    });
    expect(await readMarker(files, "/v/none.pdf")).toEqual({ status: "none" });
    expect(await readMarker(files, "/v/locked.pdf")).toEqual({ status: "corrupt" });
    disk.set("/v/bad.pending.json", new Uint8Array([0xff, 0xfe]));
    expect(await readMarker(files, "/v/bad.pdf")).toEqual({ status: "corrupt" });
  });
});
