// The Home tab: the recent files with their thumbnails, opening files, and
// the entry points of the creation flows.

import { useEffect, useState, type KeyboardEvent, type ReactNode } from "react";
import { FileText, LayoutGrid, List } from "lucide-react";
import type { RecentEntry } from "../controller/hooks";
import { formatByteSize } from "../document/format";
import { SplitName } from "../chrome/SplitName";
import { BrandSymbols } from "../chrome/BrandMark";
import { RowMenu } from "../chrome/RowMenu";
import { relativeTimeText } from "./relativeTime";
import type { ClipboardKind } from "../actions/context";
import { CreateMenu } from "../create/CreateMenu";
import type { CreateAction } from "../create/flows";

export const HOME_VIEW_KEY = "qvpdf.homeview";
export type HomeViewMode = "list" | "grid";

export function readHomeView(storage: Pick<Storage, "getItem">): HomeViewMode {
  try {
    return storage.getItem(HOME_VIEW_KEY) === "grid" ? "grid" : "list";
  } catch {
    return "list";
  }
}

export interface HomeTabProps {
  recents: readonly RecentEntry[];
  now(): number;
  onOpenPath(path: string, bookmark: string | null): void;
  onOpenDialog(): void;
  onRemoveRecent(path: string): void;
  // Path → image source; paths without a thumbnail are left out.
  getThumbs(paths: string[]): Promise<Record<string, string>>;
  log(message: string, detail?: unknown): void;
  storage: Pick<Storage, "getItem" | "setItem">;
  appVersion?: string | null;
  clipboardKind?: ClipboardKind;
  // The Create menu is opening.
  onCreateMenuOpen?(): void;
  storeBuild?: boolean;
  // The creation flows; without them Create and Combine stay greyed.
  onCreate?(action: CreateAction): void;
  onCombine?(): void;
  createBuilt?(action: CreateAction): boolean;
  // The document catalogue (full variant); without it its section stays greyed.
  catalogPanel?(): ReactNode;
  // My Documents; without it its section stays greyed.
  myDocumentsPanel?(): ReactNode;
  // The "Request e-signatures" card; greyed without it.
  onRequestEsignatures?(): void;
  // A section asked for from elsewhere (the menu); acknowledged once shown.
  pendingSection?: string | null;
  onSectionShown?(): void;
  // The Stowbox section and Move to Stowbox; without them both stay greyed.
  stowboxPanel?(): ReactNode;
  onMoveToStowbox?(entry: RecentEntry, showStowbox: () => void): void;
}

type HomeSection = "recent" | "catalog" | "my-documents" | "stowbox";
const SECTION_TITLES: Record<HomeSection, string> = {
  recent: "Recent files",
  catalog: "Document library",
  "my-documents": "My Documents",
  stowbox: "Stowbox",
};

const count = (n: number, one: string) => `${n} ${one}${n === 1 ? "" : "s"}`;

function useThumbs(recents: readonly RecentEntry[], props: Pick<HomeTabProps, "getThumbs" | "log">) {
  const [thumbs, setThumbs] = useState<Record<string, string>>({});
  const { getThumbs, log } = props;
  useEffect(() => {
    if (recents.length === 0) return;
    let live = true;
    getThumbs(recents.map((r) => r.path)).then(
      (answer) => live && setThumbs(answer),
      (e) => log("getRecentThumbs failed", e),
    );
    return () => {
      live = false;
    };
  }, [recents, getThumbs, log]);
  return thumbs;
}

// Re-renders once a minute so the relative times move on.
function useMinuteTick() {
  const [, setTick] = useState(0);
  useEffect(() => {
    const id = setInterval(() => setTick((n) => n + 1), 60_000);
    return () => clearInterval(id);
  }, []);
}

function Thumb({ src }: { src?: string }) {
  return src ? (
    <img className="home-thumb" src={src} alt="" />
  ) : (
    <span className="home-thumb home-thumb-icon">
      <FileText size={22} aria-hidden="true" />
    </span>
  );
}

// Keeps clicks and Enter/Space from reaching the row beneath.
function RecentSection(props: HomeTabProps & { showStowbox(): void }) {
  const { recents, now, onOpenPath, onOpenDialog, onRemoveRecent, storage } = props;
  const [mode, setMode] = useState<HomeViewMode>(() => readHomeView(storage));
  const thumbs = useThumbs(recents, props);
  useMinuteTick();
  const t = now();

  if (recents.length === 0) {
    return (
      <div className="home-empty">
        <span className="home-mark">
          <BrandSymbols />
        </span>
        <h2>Open a PDF to get started</h2>
        <p>Open, edit, and finish your documents.</p>
        <button type="button" className="btn-primary" onClick={onOpenDialog}>
          Open PDF
        </button>
      </div>
    );
  }

  const choose = (m: HomeViewMode) => {
    setMode(m);
    try {
      storage.setItem(HOME_VIEW_KEY, m);
    } catch {
      // The choice lasts for this run only.
    }
  };
  const open = (r: RecentEntry) => onOpenPath(r.path, r.bookmark ?? null);
  const onRowKey = (e: KeyboardEvent, r: RecentEntry) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      open(r);
    }
  };
  const menu = (r: RecentEntry) => (
    <RowMenu
      label={`More actions for ${r.name}`}
      items={[
        { label: "Move to Stowbox", action: props.onMoveToStowbox && (() => props.onMoveToStowbox?.(r, props.showStowbox)) },
        { label: "Remove from recents", action: () => onRemoveRecent(r.path) },
      ]}
    />
  );

  return (
    <>
      {mode === "list" && recents.length >= 3 && (
        <section className="home-shelf" aria-label="Recently opened documents">
          {recents.slice(0, 3).map((r) => (
            <button key={r.path} type="button" className="home-shelf-item" title={r.path} onClick={() => open(r)}>
              <Thumb src={thumbs[r.path]} />
              <span className="home-shelf-text">
                <strong>{r.name}</strong>
                <span>{`${count(r.pageCount, "page")} · ${relativeTimeText(t, r.openedAt)}`}</span>
              </span>
            </button>
          ))}
        </section>
      )}
      <div className="home-toolbar">
        <span className="home-count">{count(recents.length, "file")}</span>
        <div className="home-view-toggle" role="group" aria-label="View">
          <button type="button" aria-label="List view" aria-pressed={mode === "list"} onClick={() => choose("list")}>
            <List size={16} aria-hidden="true" />
          </button>
          <button type="button" aria-label="Grid view" aria-pressed={mode === "grid"} onClick={() => choose("grid")}>
            <LayoutGrid size={16} aria-hidden="true" />
          </button>
        </div>
      </div>
      {mode === "list" ? (
        <table className="home-table" aria-label="Recent files">
          <thead>
            <tr>
              <th aria-label="Thumbnail" />
              <th>Name</th>
              <th>Pages</th>
              <th>Size</th>
              <th>Opened</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {recents.map((r) => (
              <tr key={r.path} className="home-row" tabIndex={0} title={r.path} onClick={() => open(r)} onKeyDown={(e) => onRowKey(e, r)}>
                <td>
                  <Thumb src={thumbs[r.path]} />
                </td>
                <td className="home-name">
                  <SplitName name={r.name} />
                </td>
                <td>{r.pageCount}</td>
                <td>{formatByteSize(r.sizeBytes)}</td>
                <td>{relativeTimeText(t, r.openedAt)}</td>
                <td>{menu(r)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        <div className="home-grid">
          {recents.map((r) => (
            <div key={r.path} className="home-card" role="button" tabIndex={0} title={r.path} onClick={() => open(r)} onKeyDown={(e) => onRowKey(e, r)}>
              <Thumb src={thumbs[r.path]} />
              <span className="home-card-name">
                <SplitName name={r.name} />
              </span>
              <span className="home-card-meta">
                {`${count(r.pageCount, "page")} · ${formatByteSize(r.sizeBytes)} · ${relativeTimeText(t, r.openedAt)}`}
              </span>
              {menu(r)}
            </div>
          ))}
        </div>
      )}
    </>
  );
}

function SidebarButton({ children, active, onClick }: { children: ReactNode; active?: boolean; onClick?: () => void }) {
  return (
    <button type="button" className={`home-nav${active ? " active" : ""}`} aria-current={active || undefined} disabled={!onClick} onClick={onClick}>
      {children}
    </button>
  );
}

export function HomeTab(props: HomeTabProps) {
  const { onOpenDialog, onCreate, onCombine, catalogPanel, myDocumentsPanel, pendingSection, onSectionShown } = props;
  const [section, setSection] = useState<HomeSection>("recent");
  const showCatalog = catalogPanel ? () => setSection("catalog") : undefined;
  const showMyDocuments = myDocumentsPanel ? () => setSection("my-documents") : undefined;
  const showStowbox = props.stowboxPanel ? () => setSection("stowbox") : undefined;
  useEffect(() => {
    if (!pendingSection) return;
    if (pendingSection === "my-documents" && myDocumentsPanel) setSection("my-documents");
    onSectionShown?.();
  }, [pendingSection, myDocumentsPanel, onSectionShown]);
  const content =
    section === "catalog" && catalogPanel ? (
      catalogPanel()
    ) : section === "my-documents" && myDocumentsPanel ? (
      myDocumentsPanel()
    ) : section === "stowbox" && props.stowboxPanel ? (
      props.stowboxPanel()
    ) : (
      <RecentSection {...props} showStowbox={() => setSection("stowbox")} />
    );
  return (
    <div className="home-view">
      <nav className="home-sidebar" aria-label="Home">
        <div className="home-sidebar-title">
          <span className="home-mark">
            <BrandSymbols />
          </span>
          <span>Home</span>
        </div>
        <SidebarButton active={section === "recent"} onClick={() => setSection("recent")}>
          Recent
        </SidebarButton>
        <SidebarButton onClick={onOpenDialog}>Your computer</SidebarButton>
        <SidebarButton active={section === "catalog"} onClick={showCatalog}>
          Quorvane
        </SidebarButton>
        <SidebarButton active={section === "my-documents"} onClick={showMyDocuments}>
          My Documents
        </SidebarButton>
        <SidebarButton active={section === "stowbox"} onClick={showStowbox}>
          Stowbox
        </SidebarButton>
        {props.appVersion && <p className="home-version">Version {props.appVersion}</p>}
      </nav>
      <div className="home-main">
        <header className="home-hero">
          <h1>{SECTION_TITLES[section]}</h1>
          <div className="home-actions">
            <button type="button" className="btn-primary" onClick={onOpenDialog}>
              Open PDF
            </button>
            <CreateMenu
              triggerId="home-action-create"
              triggerClass="btn-secondary"
              disabled={!onCreate}
              create={(action) => onCreate?.(action)}
              clipboardKind={props.clipboardKind ?? "none"}
              storeBuild={props.storeBuild ?? false}
              built={props.createBuilt ?? (() => false)}
              onOpen={props.onCreateMenuOpen}
            >
              Create
            </CreateMenu>
            <button type="button" id="home-action-combine" className="btn-secondary" disabled={!onCombine} onClick={onCombine}>
              Combine
            </button>
          </div>
        </header>
        <section className="home-services" aria-label="Document shortcuts">
          <button type="button" className="home-service" disabled={!props.onRequestEsignatures} onClick={props.onRequestEsignatures}>
            Request e-signatures
          </button>
          <button type="button" className="home-service" disabled={!showCatalog} onClick={showCatalog}>
            2,000+ legal documents
          </button>
          <button type="button" className="home-service" disabled={!showStowbox} onClick={showStowbox}>
            Stowbox
          </button>
        </section>
        <div className="home-content">{content}</div>
      </div>
    </div>
  );
}
