// A long document name keeps its last six characters visible: the head may be
// cut with an ellipsis, the tail never is.
export interface SplitName {
  head: string;
  tail: string;
}

const WHOLE_UP_TO = 10;
const TAIL_LENGTH = 6;

export function splitNameTail(name: string): SplitName {
  const chars = Array.from(name);
  if (chars.length <= WHOLE_UP_TO) return { head: name, tail: "" };
  return {
    head: chars.slice(0, chars.length - TAIL_LENGTH).join(""),
    tail: chars.slice(chars.length - TAIL_LENGTH).join(""),
  };
}
