// The Stowbox section of the Home view: quota, the cloud file list with each
// file's sync chip, inline rename and the row menu.

import "./online.css";
import { useRef, useState, type KeyboardEvent } from "react";
import { RowMenu } from "../chrome/RowMenu";
import { formatByteSize } from "../document/format";
import { modifiedText, quotaLine, renameToCommit, STORAGE_FULL } from "./stowboxActions";
import { ServiceProblem, type ServiceProblemInfo } from "./ServiceProblem";
import type { CloudFile, VaultQuota } from "./stowboxClient";
import { syncChipLabel, type SyncState } from "./syncState";

export interface StowboxPanelProps {
  signedIn: boolean;
  capability: boolean | undefined;
  files: readonly CloudFile[];
  quota?: VaultQuota;
  refreshing: boolean;
  storageFull: boolean;
  problem?: ServiceProblemInfo;
  syncState(fileId: string): SyncState;
  onSignIn(): void;
  onRefresh(): void;
  onUpload(): void;
  onOpen(file: CloudFile): void;
  onRename(file: CloudFile, name: string): void;
  onDelete(file: CloudFile): void;
  onResolveConflict(file: CloudFile): void;
  onViewPlans(): void;
}

function RenameField({ file, onDone }: { file: CloudFile; onDone(name: string | null): void }) {
  const [text, setText] = useState(file.name);
  // Enter or Escape ends the edit; a blur as the field goes away must not repeat it.
  const done = useRef(false);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(name);
  };
  const commit = () => finish(renameToCommit(file, text));
  return (
    <input
      className="stowbox-rename"
      aria-label={`Rename ${file.name}`}
      autoFocus
      value={text}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onBlur={commit}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") commit();
        if (e.key === "Escape") finish(null);
      }}
    />
  );
}

export function StowboxPanel(props: StowboxPanelProps) {
  const { signedIn, capability, files, refreshing, storageFull, problem } = props;
  const [renaming, setRenaming] = useState<string | null>(null);

  if (!signedIn) {
    return (
      <section className="home-empty stowbox-panel">
        <h2>Sign in to Stowbox</h2>
        <p>Sign in to your Quorvane account to see your documents here.</p>
        <button type="button" className="btn-primary" onClick={props.onSignIn}>
          Sign in
        </button>
      </section>
    );
  }
  if (capability === undefined) return <section className="stowbox-panel" aria-busy="true" />;
  if (!capability) {
    return (
      <section className="home-empty stowbox-panel">
        <p>Stowbox isn't live yet. Your documents will appear here when it launches.</p>
      </section>
    );
  }

  const quota = quotaLine(props.quota);
  const onRowKey = (e: KeyboardEvent, f: CloudFile) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      props.onOpen(f);
    }
  };
  const finishRename = (f: CloudFile, name: string | null) => {
    setRenaming(null);
    if (name !== null) props.onRename(f, name);
  };

  return (
    <section className="stowbox-panel">
      <div className="home-toolbar">
        <h2 className="stowbox-title">Stowbox</h2>
        <button type="button" className="btn-secondary" disabled={refreshing} aria-busy={refreshing} onClick={props.onRefresh}>
          Refresh
        </button>
        <button type="button" className="btn-secondary" onClick={props.onUpload}>
          Upload a PDF…
        </button>
      </div>
      {quota && (
        <div className="stowbox-quota">
          <span>{quota.text}</span>
          <progress aria-label="Stowbox storage used" max={100} value={quota.percent} />
          <span>{`${quota.percent}%`}</span>
        </div>
      )}
      {storageFull && (
        <p className="stowbox-chip" role="status">
          {STORAGE_FULL}{" "}
          <button type="button" className="btn-link" onClick={props.onViewPlans}>
            View plans
          </button>
        </p>
      )}
      {problem && <ServiceProblem problem={problem} onSignIn={props.onSignIn} />}
      {files.length === 0 ? (
        // A list that could not be loaded is not known to be empty.
        !problem && <p className="home-empty">No documents in your Stowbox yet. Upload a PDF to get started.</p>
      ) : (
        <table className="home-table stowbox-table" aria-label="Stowbox">
          <thead>
            <tr>
              <th>Name</th>
              <th>Size</th>
              <th>Modified</th>
              <th>Status</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {files.map((f) => {
              const state = props.syncState(f.id);
              const chip = syncChipLabel(state);
              return (
                <tr key={f.id} className="home-row" tabIndex={0} onClick={() => props.onOpen(f)} onKeyDown={(e) => onRowKey(e, f)}>
                  <td className="home-name">
                    {renaming === f.id ? <RenameField file={f} onDone={(name) => finishRename(f, name)} /> : f.name}
                  </td>
                  <td>{formatByteSize(f.sizeBytes)}</td>
                  <td>{modifiedText(f.modifiedAt)}</td>
                  <td>
                    {state.kind === "conflict" ? (
                      <button
                        type="button"
                        className="sync-chip sync-conflict"
                        onClick={(e) => {
                          e.stopPropagation();
                          props.onResolveConflict(f);
                        }}
                        onKeyDown={(e) => e.stopPropagation()}
                      >
                        {chip}
                      </button>
                    ) : (
                      <span className={`sync-chip sync-${state.kind}`} title={state.kind === "error" ? state.message : undefined}>
                        {chip}
                      </span>
                    )}
                  </td>
                  <td>
                    <RowMenu
                      label={`More actions for ${f.name}`}
                      items={[
                        { label: "Open", action: () => props.onOpen(f) },
                        { label: "Rename…", action: () => setRenaming(f.id) },
                        { label: "Delete…", action: () => props.onDelete(f) },
                      ]}
                    />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}
