// My Documents: the document library with each signature request's status.

import "./online.css";
import type { KeyboardEvent } from "react";
import { RowMenu } from "../chrome/RowMenu";
import { relativeTimeText } from "../home/relativeTime";
import type { Envelope } from "./esignRequest";
import type { LibraryEntry } from "./library";
import { refreshButton, SOURCE_LABELS, statusCell } from "./myDocuments";
import { ServiceProblem, type ServiceProblemInfo } from "./ServiceProblem";

export interface MyDocumentsViewProps {
  entries: readonly LibraryEntry[];
  signedIn: boolean;
  capability: boolean | undefined;
  envelopes: ReadonlyMap<string, Envelope>;
  problem?: ServiceProblemInfo;
  now: number;
  onRefresh(): void;
  onSignIn(): void;
  onOpen(entry: LibraryEntry): void;
  onRemove(entry: LibraryEntry): void;
}

export function MyDocumentsView(props: MyDocumentsViewProps) {
  const { entries, signedIn, capability, envelopes, problem, now } = props;
  const refresh = refreshButton(signedIn, capability);
  const open = (e: LibraryEntry) => {
    if (e.path !== null) props.onOpen(e);
  };
  const onRowKey = (ev: KeyboardEvent, e: LibraryEntry) => {
    if (ev.key === "Enter" || ev.key === " ") {
      ev.preventDefault();
      open(e);
    }
  };
  return (
    <section className="my-documents">
      <div className="home-toolbar">
        <h2 className="stowbox-title">My Documents</h2>
        <button type="button" className="btn-secondary" disabled={!refresh.enabled} title={refresh.tooltip} onClick={props.onRefresh}>
          Refresh
        </button>
      </div>
      {problem && <ServiceProblem problem={problem} onSignIn={props.onSignIn} />}
      {entries.length === 0 ? (
        <div className="home-empty">
          <h2>Nothing here yet</h2>
          <p>Documents you create with the wizard or send out for signature will show up here.</p>
        </div>
      ) : (
        <table className="home-table" aria-label="My Documents">
          <thead>
            <tr>
              <th>Title</th>
              <th>Source</th>
              <th>Status</th>
              <th>Saved/Sent</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {entries.map((e) => {
              const cell = statusCell(e, { signedIn, capability, envelopes });
              return (
                <tr
                  key={e.id}
                  className={`home-row${e.path === null ? " not-local" : ""}`}
                  tabIndex={0}
                  title={e.path ?? undefined}
                  onClick={() => open(e)}
                  onKeyDown={(ev) => onRowKey(ev, e)}
                >
                  <td className="home-name">
                    {e.title}
                    {e.path === null && <span className="my-documents-note"> Not saved locally</span>}
                  </td>
                  <td>{SOURCE_LABELS[e.source]}</td>
                  <td title={cell.tooltip}>{cell.chip ? <span className="sync-chip">{cell.text}</span> : cell.text}</td>
                  <td>{relativeTimeText(now, e.savedAt)}</td>
                  <td>
                    <RowMenu
                      label={`More actions for ${e.title}`}
                      items={[
                        ...(e.path !== null ? [{ label: "Open", action: () => props.onOpen(e) }] : []),
                        { label: "Remove from list", action: () => props.onRemove(e) },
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
