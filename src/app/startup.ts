// The start sequence's back-end steps after the first render: app_ready
// (the shell shows the main window), then get_app_config.
import { invoke } from "../bridge/invoke";

export interface AppConfig {
  apiBase: string;
  appVersion: string;
  storeBuild: boolean;
}

export type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

// Runs the steps in order; answers the configuration, or null when it could
// not be read (a failure is ignored).
export async function runStartSequence(call: Invoke = invoke): Promise<AppConfig | null> {
  try {
    await call<null>("app_ready");
  } catch (e) {
    console.error("[start] app_ready failed:", e);
  }
  try {
    return await call<AppConfig>("get_app_config");
  } catch (e) {
    console.error("[start] get_app_config failed:", e);
    return null;
  }
}
