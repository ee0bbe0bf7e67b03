// The request slots of the modal dialogs, one per kind; the slice holds each
// slot's pending request, so the view shows exactly that request.

import { DialogRequest, type Pending } from "./dialogRequest";
import { Slice } from "./slice";

export interface DialogsSlice {
  dialogs: Readonly<Record<string, Pending<object> | null>>;
}

export class DialogSlots {
  readonly slice: Slice<DialogsSlice>;
  private readonly slots = new Map<string, DialogRequest<object, unknown>>();

  constructor(notify: () => void) {
    this.slice = new Slice<DialogsSlice>({ dialogs: {} }, notify);
  }

  slot<P extends object, A>(kind: string): DialogRequest<P, A> {
    let slot = this.slots.get(kind);
    if (!slot) {
      slot = new DialogRequest<object, unknown>((current) => this.show(kind, current, true));
      this.slots.set(kind, slot);
      this.show(kind, null, false);
    }
    return slot as unknown as DialogRequest<P, A>;
  }

  // The slot of a kind when one was made.
  existing(kind: string): DialogRequest<object, unknown> | undefined {
    return this.slots.get(kind);
  }

  cancelAll(): void {
    for (const slot of this.slots.values()) slot.cancel();
  }

  private show(kind: string, current: Pending<object> | null, notify: boolean): void {
    const dialogs = { ...this.slice.state.dialogs, [kind]: current };
    if (notify) this.slice.set({ dialogs });
    else this.slice.merge({ dialogs });
  }
}
