// "Combine files": an ordered list of files merged into one PDF.

import { useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { ModalDialog } from "../chrome/ModalDialog";
import { combineInOrder } from "./combineFiles";
import { baseName, type ConvertDeps } from "./convert";
import { CREATE_FALLBACKS } from "./flows";

export interface CombineDialogProps {
  initialPaths: readonly string[];
  deps: ConvertDeps;
  pickFiles(): Promise<string[] | null>;
  onCombined(bytes: Uint8Array): void;
  onClose(): void;
}

// Row i dropped on row j.
export function moveRow<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  const [row] = next.splice(from, 1);
  next.splice(to, 0, row);
  return next;
}

export function CombineDialog({ initialPaths, deps, pickFiles, onCombined, onClose }: CombineDialogProps) {
  const [paths, setPaths] = useState<string[]>([...initialPaths]);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const dragged = useRef<number | null>(null);
  // A run still going when the dialog closes is dropped.
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const addMore = async () => {
    try {
      const more = await pickFiles();
      if (!live.current || !more || more.length === 0) return;
      setPaths((p) => [...p, ...more]);
      setError(null);
    } catch {
      if (live.current) setError(CREATE_FALLBACKS.picker);
    }
  };

  const combine = async () => {
    setError(null);
    setRunning(true);
    const outcome = await combineInOrder(paths, deps);
    if (!live.current) return;
    setRunning(false);
    if ("bytes" in outcome) onCombined(outcome.bytes);
    else if ("error" in outcome) setError(outcome.error);
  };

  return (
    <ModalDialog
      title="Combine files"
      onCancel={onClose}
      className="combine-dialog"
      actions={
        <>
          <button type="button" className="btn-secondary combine-add" onClick={() => void addMore()}>
            Add more…
          </button>
          <button type="button" className="btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary combine-run" disabled={paths.length === 0 || running} onClick={() => void combine()}>
            {running ? "Combining…" : "Combine"}
          </button>
        </>
      }
    >
      {paths.length === 0 ? (
        <p className="combine-empty">No files selected.</p>
      ) : (
        <ol className="combine-list">
          {paths.map((path, i) => {
            const name = baseName(path);
            return (
              <li
                key={`${i}:${path}`}
                className="combine-row"
                title={path}
                draggable
                onDragStart={(e) => {
                  dragged.current = i;
                  e.dataTransfer.effectAllowed = "move";
                }}
                onDragOver={(e) => e.preventDefault()}
                onDrop={(e) => {
                  e.preventDefault();
                  const from = dragged.current;
                  dragged.current = null;
                  if (from !== null && from !== i) setPaths((p) => moveRow(p, from, i));
                }}
              >
                <span className="combine-index">{i + 1}</span>
                <span className="combine-name">{name}</span>
                <button
                  type="button"
                  className="icon-btn combine-remove"
                  aria-label={`Remove ${name}`}
                  onClick={() => setPaths((p) => p.filter((_, k) => k !== i))}
                >
                  <X size={14} aria-hidden="true" />
                </button>
              </li>
            );
          })}
        </ol>
      )}
      {error && (
        <p className="export-dialog-error" role="alert">
          {error}
        </p>
      )}
    </ModalDialog>
  );
}
