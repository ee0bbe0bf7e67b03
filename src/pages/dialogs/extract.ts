// Names of extracted files.

import { baseName, splitExtension } from "../sources";

export interface ExtractChoice {
  deleteAfter: boolean;
  separateFiles: boolean;
}

export function extractHint(n: number): string {
  return n === 1 ? "Extract 1 page." : `Extract ${n} pages.`;
}

function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash >= 0 ? path.slice(0, slash + 1) : "";
}

function stemOf(name: string): string {
  return splitExtension(baseName(name))[0];
}

// The save dialog's proposal for one file of the pages.
export function extractedFileProposal(docName: string, docPath: string | null): string {
  const name = `${stemOf(docPath ?? docName)}-extracted.pdf`;
  return docPath ? folderOf(docPath) + name : name;
}

export function separatePageName(docName: string, page: number): string {
  return `${stemOf(docName)} - page ${page + 1}.pdf`;
}

export function separateFilesProposal(docName: string, docPath: string | null, firstPage: number): string {
  const name = separatePageName(docPath ?? docName, firstPage);
  return docPath ? folderOf(docPath) + name : name;
}

export { folderOf };
