// How long ago a time was, in words: "just now", "3 minutes ago", "1 week ago".

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WEEK = 7 * DAY;

function ago(n: number, unit: string): string {
  return `${n} ${unit}${n === 1 ? "" : "s"} ago`;
}

export function relativeTimeText(now: number, t: number): string {
  const d = Math.max(0, now - t);
  if (d < MINUTE) return "just now";
  if (d < HOUR) return ago(Math.floor(d / MINUTE), "minute");
  if (d < DAY) return ago(Math.floor(d / HOUR), "hour");
  if (d < WEEK) return ago(Math.floor(d / DAY), "day");
  return ago(Math.floor(d / WEEK), "week");
}
