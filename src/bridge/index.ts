export * from "./client";
export * from "./errors";
export * from "./online";
export * from "./pageRange";
export * from "./shell";
export type * from "./types";
export { setTransport, type Transport, type Unlisten } from "./invoke";
