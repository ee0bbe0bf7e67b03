// Which element has the keyboard, so that menu commands and the page's own
// shortcuts stay out of text fields.

function isEditableContent(el: Element | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  // Engines without isContentEditable: the nearest contenteditable decides.
  if (typeof el.isContentEditable === "boolean") return el.isContentEditable;
  const owner = el.closest("[contenteditable]");
  return !!owner && owner.getAttribute("contenteditable") !== "false";
}

// A text field, a list box or editable content has the focus.
export function isTypingTarget(el: Element | null = document.activeElement): boolean {
  if (!el) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || isEditableContent(el);
}

// A field that keeps its own undo history (a list box does not count).
export function isTextEntry(el: EventTarget | Element | null): boolean {
  if (!(el instanceof Element)) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || isEditableContent(el);
}

// Selects the text of every page's selection layer inside the container:
// one range from just before the first layer to just after the last. Declines
// (false) without a container, while a field has the focus, or when the
// container holds no text layer.
export function selectAllInTextLayer(container: Element | null): boolean {
  if (!container || isTypingTarget()) return false;
  const layers = container.querySelectorAll(".text-selection-layer");
  if (layers.length === 0) return false;
  const selection = window.getSelection();
  if (!selection) return false;
  const range = document.createRange();
  range.setStartBefore(layers[0]);
  range.setEndAfter(layers[layers.length - 1]);
  selection.removeAllRanges();
  selection.addRange(range);
  return true;
}
