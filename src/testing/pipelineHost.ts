// An in-memory stand-in for the controller that the edit pipeline reports to.
import type { DocInfo } from "../bridge/types";
import type { PipelineHost, PipelineTab, TabPatch } from "../document/pipeline";

export interface TestTab extends PipelineTab {
  docInfo?: DocInfo;
}

export class TestHost implements PipelineHost {
  tabs = new Map<number, TestTab>();
  active: number | null = null;
  errors: string[] = [];
  toasts: string[] = [];
  logs: string[] = [];
  searches: { docId: number; pages: number }[] = [];
  staleForms: number[] = [];

  addTab(tab: Partial<TestTab> & { docId: number }): TestTab {
    const full: TestTab = { path: `/docs/${tab.docId}.pdf`, dirty: false, ...tab };
    this.tabs.set(tab.docId, full);
    this.active = tab.docId;
    return full;
  }

  tab(docId: number) {
    return this.tabs.get(docId) ?? null;
  }
  activeDocId() {
    return this.active;
  }
  updateTab(docId: number, patch: TabPatch) {
    const t = this.tabs.get(docId);
    if (t) Object.assign(t, patch);
  }
  showError(message: string) {
    this.errors.push(message);
  }
  showSuccess(message: string) {
    this.toasts.push(message);
  }
  rerunSearch(docId: number, info: DocInfo) {
    this.searches.push({ docId, pages: info.page_count });
  }
  log(message: string) {
    this.logs.push(message);
  }
  formFieldsStale(docId: number) {
    this.staleForms.push(docId);
  }
  jobs: string[] = [];
  longJobStarted() {
    this.jobs.push("started");
  }
  longJobEnded() {
    this.jobs.push("ended");
  }
}
