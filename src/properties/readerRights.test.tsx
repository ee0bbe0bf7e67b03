import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { EncryptionParams, SecurityInfo } from "../bridge/types";
import type { DocumentTab } from "../controller/tabs";
import { ReaderRightsConfirm } from "./ReaderRightsConfirm";
import {
  ALREADY_ALLOWED,
  enableReaderRights,
  PASSWORD_UNAVAILABLE,
  PERMISSIONS_PENDING,
  PERMISSIONS_UNREADABLE,
  RESTRICTIONS_REMOVED,
  type ReaderRightsDeps,
  type ReaderRightsResult,
} from "./readerRights";

afterEach(cleanup);

const report: SecurityInfo = {
  method: "aes256",
  keyBits: 256,
  hasUserPassword: true,
  permissions: { printing: "none", changes: "none", copyContent: false, accessibility: true },
};
const widened = { userPassword: "pw" } as EncryptionParams;

function setup(result: ReaderRightsResult, tab: Partial<DocumentTab> = {}, over: Partial<ReaderRightsDeps> = {}) {
  let current = { docId: 1, path: "/a.pdf", name: "a", dirty: false, security: report, password: "pw", ...tab } as DocumentTab;
  const deps: ReaderRightsDeps = {
    activeTab: () => current,
    tab: () => current,
    refuseIfBusy: () => false,
    confirm: async () => true,
    readDocumentBytes: async () => new Uint8Array([1]),
    refreshSecurityInfo: vi.fn(async () => {}),
    readerRightsParams: vi.fn(() => result),
    setPending: vi.fn((_, params) => {
      current = { ...current, encryption: params, dirty: true };
    }),
    showError: vi.fn(),
    showSuccess: vi.fn(),
    log: vi.fn(),
    ...over,
  };
  return { deps, tab: () => current };
}

describe("reader rights", () => {
  it("records the widened protection, or its removal, as pending", async () => {
    const cases: [EncryptionParams | null, string][] = [
      [widened, PERMISSIONS_PENDING],
      [null, RESTRICTIONS_REMOVED],
    ];
    for (const [params, notice] of cases) {
      const t = setup({ ok: true, params });
      await enableReaderRights(t.deps, "commenting");
      expect(t.deps.readerRightsParams).toHaveBeenCalledWith({ encryption: undefined, security: report, password: "pw" }, "commenting");
      expect(t.tab()).toMatchObject({ encryption: params, dirty: true });
      expect(t.deps.showSuccess).toHaveBeenCalledWith(notice);
    }
  });

  it("tells why nothing changed", async () => {
    const cases: [ReaderRightsResult, Partial<DocumentTab>, string, "showError" | "showSuccess"][] = [
      [{ ok: false, reason: "password-unavailable" }, { password: undefined }, PASSWORD_UNAVAILABLE, "showError"],
      [{ ok: false }, { security: undefined, path: null }, PERMISSIONS_UNREADABLE, "showError"],
      [{ ok: false }, {}, ALREADY_ALLOWED.more_tools, "showSuccess"],
    ];
    for (const [result, tab, message, channel] of cases) {
      const t = setup(result, tab);
      await enableReaderRights(t.deps, "more_tools");
      expect(t.deps[channel]).toHaveBeenCalledWith(message);
      expect(t.deps.setPending).not.toHaveBeenCalled();
    }
  });

  it("reads the file's report when the tab has none, and stops when cancelled", async () => {
    const t = setup({ ok: false }, { security: undefined });
    await enableReaderRights(t.deps, "commenting");
    expect(t.deps.refreshSecurityInfo).toHaveBeenCalledWith(1, new Uint8Array([1]));

    const c = setup({ ok: true, params: widened }, {}, { confirm: async () => false });
    await enableReaderRights(c.deps, "commenting");
    expect(c.deps.readerRightsParams).not.toHaveBeenCalled();
  });

  it("asks with the kind's title and sentence", () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<ReaderRightsConfirm kind="more_tools" onConfirm={onConfirm} onCancel={onCancel} />);
    expect(screen.getByRole("dialog", { name: "Enable More Tools" })).toBeTruthy();
    expect(screen.getByText(/saving and page assembly work in every PDF reader/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
