import { memo, useEffect, useMemo, useState } from "react";
import type { TextLayout } from "../bridge/types";
import { useViewerServices } from "./services";
import { runBox, runTransform } from "./textLayer";

export type TextLayerMode = "active" | "passive" | "hidden";

interface Props {
  docId: number;
  pageIndex: number;
  epoch: number;
  zoom: number;
  passive: boolean;
}

// The page's text, invisible but selectable, lined up with the page image.
export const TextSelectionLayer = memo(function TextSelectionLayer({ docId, pageIndex, epoch, zoom, passive }: Props) {
  const services = useViewerServices();
  const [layout, setLayout] = useState<TextLayout | null>(null);

  useEffect(() => {
    let live = true;
    setLayout(null);
    services.textLayout(docId, pageIndex, epoch).then(
      (l) => live && setLayout(l),
      (e) => services.log("text layout fetch failed", { page: pageIndex, error: e }),
    );
    return () => {
      live = false;
    };
  }, [services, docId, pageIndex, epoch]);

  const lines = useMemo(() => {
    if (!layout) return [];
    return layout.paragraphs.flatMap((p) =>
      p.lines.map((line) => ({
        line,
        boxes: line.runs.map((run) => runBox(run, line, zoom, services.measureText, layout.quarter_turns)),
      })),
    );
  }, [layout, zoom, services]);

  if (!layout || layout.paragraphs.length === 0) return null;
  return (
    <div className={passive ? "text-selection-layer text-selection-layer--passive" : "text-selection-layer"}>
      {lines.map(({ line, boxes }, li) => (
        <div className="tsl-line" key={li}>
          {line.runs.map((run, ri) => {
            const b = boxes[ri];
            return (
              <span
                key={ri}
                style={{
                  left: b.left,
                  top: b.top,
                  // the stretch brings the span back to the run's width
                  width: b.scaleX === null ? b.width : b.width / b.scaleX,
                  height: b.height,
                  lineHeight: `${b.height}px`,
                  fontSize: b.fontSize,
                  fontFamily: b.fontFamily,
                  fontWeight: b.fontWeight,
                  fontStyle: b.fontStyle,
                  transform: runTransform(b),
                }}
              >
                {run.text}
              </span>
            );
          })}
          <br className="tsl-eol" />
        </div>
      ))}
    </div>
  );
});
