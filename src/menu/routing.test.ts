import { describe, expect, it } from "vitest";
import { routeMenuCommand, type MenuHandlers } from "./routing";

// A handler record that writes down each call as "name(arg)".
function recorder(): { calls: string[]; handlers: MenuHandlers } {
  const calls: string[] = [];
  const handlers = new Proxy({} as MenuHandlers, {
    get: (_t, name: string) => (arg?: string) => calls.push(arg === undefined ? name : `${name}(${arg})`),
  });
  return { calls, handlers };
}

function route(id: string): string[] {
  const r = recorder();
  routeMenuCommand(id, r.handlers);
  return r.calls;
}

describe("routeMenuCommand", () => {
  it.each([
    ["file.open_recent:/tmp/a:b.pdf", "onOpenRecent(/tmp/a:b.pdf)"],
    ["file.open_recent:", "onOpenRecent()"],
    ["file.open_recent_clear", "onClearRecents"],
    ["file.export.docx", "onExport(docx)"],
    ["file.export.word", "onExport(word)"],
    ["file.create.from_file", "onCreate(from_file)"],
    ["file.create.space", "onCreate(space)"],
    ["file.create_blank", "onCreate(blank)"],
    ["file.create.clipboard", "onCreate(clipboard)"],
    ["file.save_as_other.reader_extended.commenting", "onReaderExtended(commenting)"],
    ["file.save_as_other.reader_extended.more_tools", "onReaderExtended(more_tools)"],
    ["file.save_as_other.certified", "onCertify"],
    ["file.save_as_other.stowbox", "onSaveToVault"],
    ["file.save_as_other.reduced", "onSaveAsOther(reduced)"],
    ["file.save_as_other.pdf_x", "onSaveAsOther(pdf_x)"],
    ["app.quit", "onQuit"],
    ["file.open", "onOpen"],
    ["file.combine", "onCombine"],
    ["file.save_as", "onSaveAs"],
    ["file.compress_pdf", "onCompress"],
    ["file.request_esignatures", "onRequestEsignatures"],
    ["edit.select_all", "onSelectAll"],
    ["edit.page_labels", "onPageLabels"],
    ["view.zoom_actual", "onZoomActual"],
    ["view.toggle_thumbnails", "onToggleThumbnails"],
    ["view.theme_light", "onThemeLight"],
    ["help.support", "onHelpSupport"],
    ["help.check_updates", "onCheckUpdates"],
  ])("%s → %s", (id, call) => {
    expect(route(id)).toEqual([call]);
  });

  it.each([
    "file.save_as_other.reader_extended",
    "file.save_as_other.foo",
    "file.save_as_other.",
    "app.settings",
    "file.create.form",
    "edit.prepare_form",
    "edit.redact",
    "file.open_recent",
    "file.create",
    "file.save_as_other",
    "file.export_pdf",
    "toString",
    "",
  ])("ignores %j", (id) => {
    expect(route(id)).toEqual([]);
  });
});
