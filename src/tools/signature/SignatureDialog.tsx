// The signature dialog: a typed, drawn or uploaded signature (and initials)
// as PNG, the saved ones for reuse.

import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { X } from "lucide-react";
import { describeError } from "../../bridge/errors";
import { NOT_AN_IMAGE, UNREADABLE_IMAGE } from "../imageFile";
import { FACES } from "./faces";
import { canvasPng, NO_CANVAS, typedSignaturePng } from "./render";
import { dataUrlBytes, initialsOf, kindOf, pngDataUrl, SignatureStore, typedInitials, type SavedSignature } from "./store";
import { jpegToPng, UPLOAD_FALLBACK, uploadedSignaturePng, type JpegToPng } from "./upload";

export interface SignatureDialogProps {
  store: SignatureStore;
  onPlace(png: Uint8Array): void;
  onClose(): void;
  // The host's file dialog for one image: its name and bytes, or null.
  pickImage(): Promise<{ name: string; bytes: Uint8Array } | null>;
  toPng?: JpegToPng;
}

interface Upload {
  name: string;
  png: Uint8Array;
}

function UploadSlot({ choose, change, upload, onChoose }: { choose: string; change: string; upload: Upload | null; onChoose(): void }) {
  return (
    <div className="signature-dialog-upload-slot">
      <button type="button" className="btn-secondary" onClick={onChoose}>
        {upload ? change : choose}
      </button>
      {upload && (
        <>
          <span className="tool-options-filename">{upload.name}</span>
          <img className="signature-dialog-upload-preview" src={pngDataUrl(upload.png)} alt="" />
        </>
      )}
    </div>
  );
}

type Tab = "style" | "draw" | "upload";

const PLACE_FALLBACK = "Couldn't add your signature. Please try again.";

function Pad({ label, width, initials, onInk, padRef }: { label: string; width: number; initials?: boolean; onInk(inked: boolean): void; padRef: React.RefObject<HTMLCanvasElement | null> }) {
  const last = useRef<{ x: number; y: number } | null>(null);
  const at = (e: ReactMouseEvent<HTMLCanvasElement>) => {
    const c = e.currentTarget;
    const r = c.getBoundingClientRect();
    return { x: ((e.clientX - r.left) * c.width) / (r.width || c.width), y: ((e.clientY - r.top) * c.height) / (r.height || c.height) };
  };
  return (
    <div className={initials ? "signature-dialog-pad signature-dialog-pad-initials" : "signature-dialog-pad"}>
      <span className="signature-dialog-pad-label">{label}</span>
      <canvas
        ref={padRef}
        className="signature-dialog-canvas"
        width={width}
        height={130}
        aria-label={label}
        onMouseDown={(e) => {
          last.current = at(e);
        }}
        onMouseMove={(e) => {
          const from = last.current;
          const ctx = e.currentTarget.getContext("2d");
          if (!from || !ctx) return;
          const to = at(e);
          ctx.strokeStyle = "#000000";
          ctx.lineWidth = 2;
          ctx.lineCap = "round";
          ctx.lineJoin = "round";
          ctx.beginPath();
          ctx.moveTo(from.x, from.y);
          ctx.lineTo(to.x, to.y);
          ctx.stroke();
          last.current = to;
          onInk(true);
        }}
        onMouseUp={() => (last.current = null)}
        onMouseLeave={() => (last.current = null)}
      />
      <button
        type="button"
        className="btn-secondary"
        onClick={() => {
          const c = padRef.current;
          c?.getContext("2d")?.clearRect(0, 0, c.width, c.height);
          onInk(false);
        }}
      >
        Clear
      </button>
    </div>
  );
}

export function SignatureDialog({ store, onPlace, onClose, pickImage, toPng = jpegToPng }: SignatureDialogProps) {
  const [tab, setTab] = useState<Tab>("style");
  const [saved, setSaved] = useState<SavedSignature[]>(() => store.list());
  const [name, setName] = useState("");
  const [initials, setInitials] = useState("");
  const [initialsTyped, setInitialsTyped] = useState(false);
  const [face, setFace] = useState(FACES[0].id);
  const [sigInked, setSigInked] = useState(false);
  const [initInked, setInitInked] = useState(false);
  const [uploadedSig, setUploadedSig] = useState<Upload | null>(null);
  const [uploadedInit, setUploadedInit] = useState<Upload | null>(null);
  const [error, setError] = useState<string | null>(null);
  const sigPad = useRef<HTMLCanvasElement | null>(null);
  const initPad = useRef<HTMLCanvasElement | null>(null);
  const family = FACES.find((f) => f.id === face)?.family ?? FACES[0].family;
  const shownInitials = initialsTyped ? initials : initialsOf(name);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const canUse = tab === "style" ? name.trim() !== "" : tab === "draw" ? sigInked : uploadedSig !== null;

  // A failed or refused file leaves the slot as it was.
  const upload = async (keep: (u: Upload) => void) => {
    try {
      const picked = await pickImage();
      if (!picked) return;
      const png = await uploadedSignaturePng(picked.bytes, toPng);
      setError(null);
      keep({ name: picked.name, png });
    } catch (e) {
      const own = e instanceof Error && (e.message === NOT_AN_IMAGE || e.message === UNREADABLE_IMAGE);
      setError(own ? e.message : describeError(e, UPLOAD_FALLBACK));
    }
  };

  const use = async () => {
    try {
      let signature: Uint8Array;
      let initialsPng: Uint8Array | null = null;
      if (tab === "style") {
        signature = await typedSignaturePng(name.trim(), family);
        if (shownInitials.trim() !== "") initialsPng = await typedSignaturePng(shownInitials.trim(), family);
      } else if (tab === "upload") {
        if (!uploadedSig) return;
        signature = uploadedSig.png;
        initialsPng = uploadedInit?.png ?? null;
      } else {
        if (!sigPad.current) throw new Error(NO_CANVAS);
        signature = await canvasPng(sigPad.current);
        if (initInked && initPad.current) initialsPng = await canvasPng(initPad.current);
      }
      if (initialsPng) store.add(pngDataUrl(initialsPng), "initials");
      setSaved(store.add(pngDataUrl(signature), "signature"));
      onPlace(signature);
    } catch (e) {
      setError(describeError(e, PLACE_FALLBACK));
    }
  };

  return (
    <div
      className="signature-dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="signature-dialog" role="dialog" aria-modal="true" aria-label="Add signature">
        <div className="signature-dialog-header">
          <h2 className="signature-dialog-title">Add signature</h2>
          <button type="button" className="icon-btn" aria-label="Close" onClick={onClose}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
        {saved.length > 0 && (
          <div className="signature-dialog-saved">
            <span className="signature-dialog-saved-label">Saved signatures &amp; initials</span>
            <div className="signature-dialog-saved-row">
              {saved.map((s) => (
                <div key={s.id} className="signature-dialog-saved-item">
                  <button
                    type="button"
                    className="signature-dialog-saved-thumb"
                    aria-label={kindOf(s) === "initials" ? "Use these saved initials" : "Use this saved signature"}
                    onClick={() => onPlace(dataUrlBytes(s.dataUrl))}
                  >
                    <img src={s.dataUrl} alt="" />
                    {kindOf(s) === "initials" && <span className="signature-dialog-saved-kind">Initials</span>}
                  </button>
                  <button type="button" className="signature-dialog-saved-delete" aria-label="Delete saved signature" onClick={() => setSaved(store.remove(s.id))}>
                    <X size={10} aria-hidden="true" />
                  </button>
                </div>
              ))}
            </div>
          </div>
        )}
        <div className="signature-dialog-identity">
          <label className="signature-dialog-identity-field">
            <span className="signature-dialog-identity-label">Full name</span>
            <input className="signature-dialog-type-input" autoFocus placeholder="Type your name" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="signature-dialog-identity-field signature-dialog-identity-initials">
            <span className="signature-dialog-identity-label">Initials</span>
            <input
              className="signature-dialog-type-input signature-dialog-initials-input"
              placeholder="AB"
              value={shownInitials}
              onChange={(e) => {
                setInitialsTyped(true);
                setInitials(typedInitials(e.target.value));
              }}
            />
          </label>
        </div>
        <div className="signature-dialog-tabs" role="tablist">
          {(
            [
              ["style", "Pick a style"],
              ["draw", "Draw"],
              ["upload", "Upload"],
            ] as const
          ).map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={tab === id ? "signature-dialog-tab active" : "signature-dialog-tab"}
              onClick={() => setTab(id)}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="signature-dialog-body">
          {tab === "style" && (
            <div className="signature-dialog-style-list">
              {FACES.map((f) => (
                <button
                  key={f.id}
                  type="button"
                  className={f.id === face ? "signature-dialog-style-card active" : "signature-dialog-style-card"}
                  aria-pressed={f.id === face}
                  aria-label={f.label}
                  onClick={() => setFace(f.id)}
                  style={{ fontFamily: `"${f.family}", cursive` }}
                >
                  <span className="signature-dialog-style-sig">{name.trim() || "Your signature"}</span>
                  <span className="signature-dialog-style-init">{shownInitials || "AB"}</span>
                </button>
              ))}
            </div>
          )}
          {tab === "draw" && (
            <div className="signature-dialog-draw">
              <div className="signature-dialog-draw-row">
                <Pad label="Signature" width={420} onInk={setSigInked} padRef={sigPad} />
                <Pad label="Initials (optional)" width={150} initials onInk={setInitInked} padRef={initPad} />
              </div>
            </div>
          )}
          {tab === "upload" && (
            <div className="signature-dialog-upload">
              <UploadSlot choose="Choose file…" change="Change file…" upload={uploadedSig} onChoose={() => void upload(setUploadedSig)} />
              <UploadSlot choose="Initials (optional)…" change="Change initials…" upload={uploadedInit} onChoose={() => void upload(setUploadedInit)} />
            </div>
          )}
        </div>
        {error && <div className="signature-dialog-error" role="alert">{error}</div>}
        <div className="signature-dialog-actions">
          <button type="button" className="btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={!canUse} onClick={() => void use()}>
            Use this signature
          </button>
        </div>
      </div>
    </div>
  );
}
