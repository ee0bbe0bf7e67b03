// The front end's document core: edit sessions, replay, the edit pipeline and
// the document helpers. Plain TypeScript, no React.
export * from "./ops";
export * from "./editSession";
export * from "./engineDeps";
export * from "./renderEpochs";
export * from "./pageSpace";
export { replayLibraryRun } from "./replay";
export { colorFromHex, wrapNoteText, STAMP_COLORS } from "./drawOps";
export { normalizeLabelRanges, marginsOnUnrotatedBox } from "./pageOps";
export * from "./pipeline";
export * from "./compress";
export * from "./combine";
export { readEmbeddedFiles, type EmbeddedFile } from "./embeddedFiles";
export * from "./pdfHelpers";
export * from "./format";
export * from "./prompts";
export * from "./saving";
export * from "./tabHelpers";
export { KeyedSerialQueue } from "./serialQueue";
