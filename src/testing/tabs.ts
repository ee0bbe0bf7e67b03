// A document tab for tests: a file tab on /d/<name>.pdf, clean, at its start.
import { newTab, type DocumentTab } from "../controller/tabs";

export function testTab(docId: number, name = String(docId), extra: Partial<DocumentTab> = {}): DocumentTab {
  const info = { doc_id: docId, page_count: 3, page_sizes: [{ width_pts: 612, height_pts: 792 }] };
  return { ...newTab(info, `/d/${name}.pdf`, name, false), ...extra };
}
