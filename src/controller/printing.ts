// Opens the print window on a tab's pages: all of them, or a range such as
// "1-3,5".

import { describeError } from "../bridge/errors";
import { shell } from "../bridge/shell";
import type { DocumentTab } from "./tabs";

export async function printTab(
  tab: DocumentTab,
  range: string | null,
  fallback: string,
  setError: (message: string) => void,
): Promise<void> {
  try {
    await shell.openPrintWindow({
      docId: tab.docId,
      pageCount: tab.docInfo.page_count,
      pageSizes: tab.docInfo.page_sizes.map((s) => [s.width_pts, s.height_pts]),
      range,
    });
  } catch (error) {
    setError(describeError(error, fallback));
  }
}
