import { afterEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor, cleanup } from "@testing-library/react";
import { setTransport, type Transport } from "../bridge/invoke";
import { runStartSequence } from "./startup";
import { App } from "./App";

const config = { apiBase: "https://api.example", appVersion: "1.9.5", storeBuild: false };

function recorder(fail: string[] = []) {
  const calls: string[] = [];
  const transport: Transport = {
    invoke: async (command) => {
      calls.push(command);
      if (fail.includes(command)) throw "refused";
      return command === "get_app_config" ? config : null;
    },
    listen: () => () => {},
  };
  return { calls, transport };
}

afterEach(() => {
  setTransport(null);
  cleanup();
  vi.restoreAllMocks();
});

describe("start sequence", () => {
  it("asks app_ready first, then get_app_config", async () => {
    const { calls, transport } = recorder();
    setTransport(transport);
    await expect(runStartSequence()).resolves.toEqual(config);
    expect(calls).toEqual(["app_ready", "get_app_config"]);
  });

  it("ignores failures and still asks for the configuration", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { calls, transport } = recorder(["app_ready", "get_app_config"]);
    setTransport(transport);
    await expect(runStartSequence()).resolves.toBeNull();
    expect(calls).toEqual(["app_ready", "get_app_config"]);
  });

  it("runs once when the root mounts and shows the version", async () => {
    const { calls, transport } = recorder();
    setTransport(transport);
    render(<App />);
    expect(screen.getByRole("heading", { name: "Quorvane PDF Editor" })).toBeTruthy();
    await waitFor(() => expect(screen.getByText("Version 1.9.5")).toBeTruthy());
    expect(calls).toEqual(["app_ready", "get_app_config"]);
  });
});
