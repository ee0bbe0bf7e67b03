// The root view lives in src/app/; its viewer controls type under the old path.
export type { ViewerControls } from "../app/AppRoot";
