// What the viewer's pages use to fetch images and text: the shared cache and
// scheduler and the bridge, replaceable as a whole (tests, benchmarks).

import { createContext, useContext } from "react";
import { renderPage } from "../bridge/client";
import type { TextLayout } from "../bridge/types";
import { AheadRenders, firstPictures } from "../document/firstPicture";
import { PageImageCache, pageImageCache } from "../document/pageImageCache";
import { RenderScheduler, renderScheduler } from "./renderScheduler";
import { cachedTextLayout } from "./textLayoutCache";
import { canvasMeasureText, type MeasureText } from "./textLayer";

export interface ViewerServices {
  cache: PageImageCache;
  scheduler: RenderScheduler;
  renderPage: typeof renderPage;
  textLayout(docId: number, pageIndex: number, epoch: number): Promise<TextLayout>;
  measureText: MeasureText;
  log(message: string, detail?: unknown): void;
}

// The first page's picture, asked as its document opens.
export const aheadRenders = new AheadRenders(renderPage);

export const defaultViewerServices: ViewerServices = {
  cache: pageImageCache,
  scheduler: renderScheduler,
  renderPage: (docId, pageIndex, widthPx) => aheadRenders.take(docId, pageIndex, widthPx) ?? renderPage(docId, pageIndex, widthPx),
  // A page's text waits for the document's first picture, which needs the engine first.
  textLayout: (docId, pageIndex, epoch) => firstPictures.when(docId, () => cachedTextLayout(docId, pageIndex, epoch)),
  measureText: canvasMeasureText,
  log: (message, detail) => console.error(message, detail),
};

export const ViewerServicesContext = createContext<ViewerServices>(defaultViewerServices);

export function useViewerServices(): ViewerServices {
  return useContext(ViewerServicesContext);
}
