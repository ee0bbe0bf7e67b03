// The update prompt and the update toast of one controller: the state behind
// setUpdateToast, the prompt's answers and their preferences.

import { readUpdatePreferences, skipUpdateVersion, snoozeUpdates } from "../controller/preferences";
import type { AppController } from "../controller/controller";
import type { DialogRequest } from "../controller/dialogRequest";
import type { UpdatePromptAnswer } from "./UpdatePromptDialog";
import type { UpdateHandle } from "../menu/updater";
import {
  autoCheckForUpdate,
  checkForUpdate,
  checkForUpdatesFromMenu,
  SNOOZE_MS,
  startUpdateInstall,
  systemClock,
  updateToastContent,
  type Clock,
  type SetUpdateToast,
  type UpdateEnv,
  type UpdateToastState,
} from "./updates";

export const UPDATE_PROMPT_SLOT = "updatePrompt";
export const UPDATE_TOAST_KEY = "update";

export interface UpdatePromptRequest {
  version: string;
  update: UpdateHandle;
}

export class UpdateCenter {
  private toast: UpdateToastState = null;
  readonly prompt: DialogRequest<UpdatePromptRequest, UpdatePromptAnswer>;

  constructor(
    private readonly controller: AppController,
    private readonly env: UpdateEnv,
    private readonly clock: Clock = systemClock,
  ) {
    this.prompt = controller.dialogSlot<UpdatePromptRequest, UpdatePromptAnswer>(UPDATE_PROMPT_SLOT);
  }

  get toastState(): UpdateToastState {
    return this.toast;
  }

  setUpdateToast: SetUpdateToast = (next) => {
    this.toast = typeof next === "function" ? next(this.toast) : next;
    const content = updateToastContent(
      this.toast,
      () => void this.install(this.toast),
      () => this.setUpdateToast(null),
    );
    this.controller.setToast(UPDATE_TOAST_KEY, content);
  };

  private get storeBuild(): boolean {
    return this.controller.getSnapshot().storeBuild;
  }

  install(offer: UpdateToastState): Promise<void> {
    return startUpdateInstall(offer, this.storeBuild, this.setUpdateToast, this.controller.setError, this.env);
  }

  checkFromMenu(): Promise<void> {
    return checkForUpdatesFromMenu(
      this.storeBuild,
      this.setUpdateToast,
      this.controller.setError,
      this.controller.setSuccessToast,
      this.env,
    );
  }

  // The automatic check after start; answers its cancel.
  schedule(): () => void {
    return autoCheckForUpdate(
      () => this.storeBuild,
      () => checkForUpdate(this.env.updater),
      this.clock,
      readUpdatePreferences,
      () => this.toast !== null,
      (version, update) => void this.ask(version, update),
    );
  }

  private async ask(version: string, update: UpdateHandle): Promise<void> {
    const answer = await this.prompt.request({ version, update });
    if (answer === "update") await this.install({ phase: "offer", version, update });
    else if (answer === "skip") skipUpdateVersion(version);
    else if (answer === "later") snoozeUpdates(this.clock.now() + SNOOZE_MS);
  }
}

// Before a restart: each unsaved document is closed with its prompt; false
// when one stays open.
export async function closeUnsavedTabs(controller: AppController): Promise<boolean> {
  for (const tab of controller.tabsState.tabs.filter((t) => t.dirty)) {
    await controller.closeTabWithPrompt(tab.docId);
    if (controller.tab(tab.docId)) return false;
  }
  return true;
}
