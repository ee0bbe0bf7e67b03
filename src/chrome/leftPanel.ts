// The left panel's model lives with the controller's workspace.
export * from "../controller/leftPanel";
