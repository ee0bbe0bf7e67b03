import { splitNameTail } from "./names";

// A name whose tail stays visible when the head is cut.
export function SplitName({ name, className }: { name: string; className?: string }) {
  const { head, tail } = splitNameTail(name);
  return (
    <span className={`split-name${className ? ` ${className}` : ""}`}>
      <span className="split-name-head">{head}</span>
      {tail && <span className="split-name-tail">{tail}</span>}
    </span>
  );
}
