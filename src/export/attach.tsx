// The export area: plugs the Save As / Export flow and the export toast into
// the controller and renders the options dialog in its slot.

import type { ReactNode } from "react";
import * as client from "../bridge/client";
import { opener } from "../bridge/shell";
import type { AppController } from "../controller/controller";
import type { DialogRequest, Pending } from "../controller/dialogRequest";
import type { ExportDialogAnswer, ExportOptionsRequest, ExportPickerRequest } from "../controller/hooks";
import { ExportOptionsDialog } from "./ExportOptionsDialog";
import { saveAsOrExport } from "./flow";
import { isExportFormat, optionsForFormat } from "./formats";
import { ExportToast } from "./toasts";

export const EXPORT_SLOT = "exportOptions";

type SlotRenderer = (request: Pending<object>, slot: DialogRequest<object, unknown>) => ReactNode;

export interface ExportView {
  // Exports a tab to a format, with or without its options dialog.
  exportTab(docId: number, format: string, useDefaultOptions: boolean): void;
  dialogs: Record<string, SlotRenderer>;
}

export function attachExport(controller: AppController, recognizeText: () => void): ExportView {
  const toast = new ExportToast({
    setToast: (key, content) => controller.setToast(key, content),
    cancelExport: client.cancelExport,
    reveal: opener.revealItemInDir,
    recognizeText,
    log: (m, d) => controller.log(m, d),
  });
  controller.plug({ saveAsFlow: saveAsOrExport, exportToast: toast });
  client.onExportProgress((p) => toast.progress(p)).catch((e) => controller.log("export: progress listener registration failed", e));

  const render: SlotRenderer = (request, slot) => {
    const r = request as Pending<ExportOptionsRequest | ExportPickerRequest>;
    const answer = slot as DialogRequest<object, ExportDialogAnswer>;
    return (
      <ExportOptionsDialog
        key={r.id}
        format={r.format}
        pageCount={r.pageCount}
        initial={optionsForFormat(r.format)}
        formatPicker={r.mode === "picker"}
        note={r.note?.text}
        noteBlocksConfirm={r.note?.blocksConfirm ?? false}
        noteForFormat={r.mode === "picker" ? r.noteForFormat : undefined}
        onConfirm={(options, format) => answer.resolve({ options, format })}
        onCancel={() => answer.cancel()}
      />
    );
  };

  return {
    exportTab: (docId, format, useDefaultOptions) => {
      if (!isExportFormat(format)) {
        controller.log("export: unknown format id", format);
        return;
      }
      const tab = controller.tab(docId);
      if (tab) void controller.saveAsTab(docId, tab, format, useDefaultOptions);
    },
    dialogs: { [EXPORT_SLOT]: render },
  };
}
