// The stored preferences live with the controller's workspace.
export * from "../controller/preferences";
