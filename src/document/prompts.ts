// The unsaved-changes questions before closing or sharing a document.

export type PromptFn = () => Promise<string | null | undefined>;

export async function closeWithUnsavedPrompt(
  dirty: boolean,
  deps: { promptFn: PromptFn; saveTab: () => Promise<boolean>; closeTab: () => Promise<void> | void },
): Promise<"closed" | "cancelled"> {
  let choice: "save" | "discard" | "cancel" = "discard";
  if (dirty) {
    const button = await deps.promptFn();
    choice = button === "Save" ? "save" : button === "Don't Save" ? "discard" : "cancel";
  }
  if (choice === "cancel") return "cancelled";
  if (choice === "save" && !(await deps.saveTab())) return "cancelled";
  await deps.closeTab();
  return "closed";
}

export async function shareWithUnsavedPrompt(
  dirty: boolean,
  deps: { promptFn: PromptFn; saveTab: () => Promise<boolean>; share: () => Promise<void> | void },
): Promise<"shared" | "cancelled"> {
  if (dirty) {
    if ((await deps.promptFn()) !== "Save") return "cancelled";
    if (!(await deps.saveTab())) return "cancelled";
  }
  await deps.share();
  return "shared";
}
