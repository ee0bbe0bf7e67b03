// The Combine dialog's run: every file in list order made into PDF bytes,
// the first failure named, then all of them joined.

import { describeError, UserFacingError } from "../bridge/errors";
import { CombineDeclined, combinePdfs } from "../document/combine";
import { baseName, combineOptions, fileKindOf, fileToPdfBytes, unsupportedError, type ConvertDeps } from "./convert";

export const COMBINE_FALLBACK = "Couldn't combine these files. Try opening each PDF to check it, then try again.";

// The combined bytes, the first failure, or nothing when the user chose not
// to combine signed files.
export type CombineOutcome = { bytes: Uint8Array } | { error: string } | { declined: true };

async function prepare(path: string, deps: ConvertDeps): Promise<Uint8Array> {
  const name = baseName(path);
  const kind = fileKindOf(path);
  if (kind === "unsupported") throw unsupportedError(name);
  if (kind === "pdf") {
    try {
      return await deps.readBytes(path);
    } catch (e) {
      throw new UserFacingError(`Couldn't read "${name}". ${describeError(e)}`);
    }
  }
  try {
    return await fileToPdfBytes(path, kind, { ...deps, decrypt: undefined }, name);
  } catch (e) {
    if (e instanceof UserFacingError) throw e;
    throw new UserFacingError(`Couldn't prepare "${name}". ${describeError(e)}`);
  }
}

export async function combineInOrder(paths: readonly string[], deps: ConvertDeps): Promise<CombineOutcome> {
  const items = [];
  try {
    for (const path of paths) items.push({ name: baseName(path), bytes: await prepare(path, deps) });
  } catch (e) {
    return { error: describeError(e) };
  }
  try {
    return { bytes: await combinePdfs(items, combineOptions(deps)) };
  } catch (e) {
    if (e instanceof CombineDeclined) return { declined: true };
    return { error: describeError(e, COMBINE_FALLBACK) };
  }
}
