// Numbers as the user reads them: sizes in binary units, speeds per second,
// durations as a clock, dates of the plan.

const UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

/** 0 → "0 B", 1536 → "1.5 KB", 10 GiB → "10.0 GB"; bad input counts as 0. */
export function formatBytes(value: number): string {
  let n = Number.isFinite(value) && value > 0 ? value : 0;
  let unit = 0;
  while (n >= 1024 && unit < UNITS.length - 1) {
    n /= 1024;
    unit++;
  }
  if (unit === 0) return `${Math.floor(n)} B`;
  // One decimal below 100 units, none above, so the width stays small.
  const text = n >= 100 ? Math.round(n).toString() : n.toFixed(1);
  // Rounding may reach 1024 of a unit (1023.96 KB): show the next unit instead.
  if (text === "1024" && unit < UNITS.length - 1) return `1.0 ${UNITS[unit + 1]}`;
  return `${text} ${UNITS[unit]}`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${formatBytes(bytesPerSecond)}/s`;
}

/** Whole seconds as "MM:SS", "H:MM:SS", or with days "2d 03:04:05". */
export function formatDuration(totalSeconds: number): string {
  const s = Number.isFinite(totalSeconds) && totalSeconds > 0 ? Math.floor(totalSeconds) : 0;
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  const two = (n: number) => n.toString().padStart(2, "0");
  if (days > 0) return `${days}d ${two(hours)}:${two(minutes)}:${two(seconds)}`;
  if (hours > 0) return `${hours}:${two(minutes)}:${two(seconds)}`;
  return `${two(minutes)}:${two(seconds)}`;
}

/** Latency in milliseconds; 0 or less means unknown. */
export function formatLatency(ms: number): string {
  return Number.isFinite(ms) && ms > 0 ? `${Math.round(ms)} ms` : "–";
}

/** A Unix time in seconds as the local date "YYYY-MM-DD"; null for none. */
export function formatDate(unixSeconds: number | null | undefined): string | null {
  if (typeof unixSeconds !== "number" || !Number.isFinite(unixSeconds) || unixSeconds <= 0) return null;
  const d = new Date(unixSeconds * 1000);
  const two = (n: number) => n.toString().padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** Whole days from `now` (ms) until a Unix time in seconds; never below 0. */
export function daysUntil(unixSeconds: number, now: number): number {
  return Math.max(0, Math.ceil((unixSeconds * 1000 - now) / 86400000));
}

/** Panel amounts are in cents (fen): 1250 → "¥12.50". */
export function formatMoney(cents: number): string {
  const n = Number.isFinite(cents) ? cents : 0;
  return `¥${(n / 100).toFixed(2)}`;
}

/** Share of a plan used, 0..1 (a plan of 0 bytes counts as fully used). */
export function usageRatio(used: number, total: number): number {
  if (!(total > 0)) return used > 0 ? 1 : 0;
  return Math.min(1, Math.max(0, used / total));
}
