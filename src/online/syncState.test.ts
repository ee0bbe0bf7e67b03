import { describe, expect, it } from "vitest";
import { nextSyncState, retryDelayMs, syncChipLabel, type SyncEvent, type SyncState } from "./syncState";

const NOW = 50_000;
const id = "f1";
const offline = { conflict: false, offline: true, message: "offline" };
const ev = {
  saved: { type: "save-succeeded-locally", fileId: id },
  started: { type: "upload-started", fileId: id },
  ok: { type: "upload-succeeded", fileId: id, etag: "e2" },
  okNoEtag: { type: "upload-succeeded", fileId: id },
  offline: { type: "upload-failed", fileId: id, error: offline },
  conflict: { type: "upload-failed", fileId: id, error: { conflict: true, offline: false, message: "c" } },
  broken: { type: "upload-failed", fileId: id, error: { conflict: false, offline: false, message: "500" } },
  resolved: { type: "conflict-resolved", fileId: id, etag: "e9" },
  due: { type: "retry-due", fileId: id },
} satisfies Record<string, SyncEvent>;

const synced: SyncState = { kind: "synced", etag: "e1" };
const up3: SyncState = { kind: "uploading", attempt: 3 };
const queued4: SyncState = { kind: "queued", reason: "offline", attempt: 4, nextAttemptAt: 1 };
const conflict: SyncState = { kind: "conflict", localBytesPending: true };
const error: SyncState = { kind: "error", message: "boom" };

describe("nextSyncState", () => {
  it.each<[string, SyncState | undefined, SyncEvent, SyncState]>([
    ["a save of a file with no state", undefined, ev.saved, { kind: "uploading", attempt: 1 }],
    ["a save while uploading", up3, ev.saved, up3],
    ["a save while queued", queued4, ev.saved, { kind: "uploading", attempt: 1 }],
    ["upload-started from queued keeps the attempt", queued4, ev.started, { kind: "uploading", attempt: 4 }],
    ["upload-started while uploading", up3, ev.started, up3],
    ["upload-started from synced", synced, ev.started, { kind: "uploading", attempt: 1 }],
    ["success with an etag", up3, ev.ok, { kind: "synced", etag: "e2" }],
    ["success without an etag keeps the synced one", synced, ev.okNoEtag, synced],
    ["success without an etag from uploading", up3, ev.okNoEtag, { kind: "synced", etag: "" }],
    ["offline after attempt 3", up3, ev.offline, { kind: "queued", reason: "offline", attempt: 4, nextAttemptAt: NOW + 8000 }],
    ["offline from queued attempt 4", queued4, ev.offline, { kind: "queued", reason: "offline", attempt: 5, nextAttemptAt: NOW + 16000 }],
    ["offline with no attempt behind it", synced, ev.offline, { kind: "queued", reason: "offline", attempt: 2, nextAttemptAt: NOW + 2000 }],
    ["a conflict failure", up3, ev.conflict, conflict],
    ["another failure", up3, ev.broken, { kind: "error", message: "500" }],
    ["conflict ignores a save", conflict, ev.saved, conflict],
    ["conflict ignores retry-due", conflict, ev.due, conflict],
    ["conflict ignores a success", conflict, ev.ok, conflict],
    ["conflict-resolved", conflict, ev.resolved, { kind: "synced", etag: "e9" }],
    ["retry-due of queued", queued4, ev.due, { kind: "uploading", attempt: 4 }],
    ["retry-due of an error", error, ev.due, { kind: "queued", reason: "retry", attempt: 1, nextAttemptAt: NOW + 2000 }],
    ["retry-due of synced", synced, ev.due, synced],
    ["retry-due while uploading", up3, ev.due, up3],
  ])("%s", (_label, prev, event, expected) => {
    expect(nextSyncState(prev, event, NOW)).toEqual(expected);
  });
});

describe("retryDelayMs", () => {
  it.each([
    [1, 2000],
    [2, 4000],
    [3, 8000],
    [2.9, 4000],
    [0, 2000],
    [-5, 2000],
    [8, 256_000],
    [9, 300_000],
    [10, 300_000],
    [1000, 300_000],
  ])("attempt %d waits %d ms", (attempt, ms) => {
    expect(retryDelayMs(attempt)).toBe(ms);
  });
});

it("labels each state's chip, an unknown file as synced", () => {
  expect([undefined, synced, up3, queued4, conflict, error].map(syncChipLabel)).toEqual([
    "Synced",
    "Synced",
    "Uploading",
    "Queued",
    "Conflict",
    "Error",
  ]);
});
