// The page's state as the screens see it: what the native side and the panel
// reported, in the shapes the page keeps.

export type Screen = "home" | "nodes" | "account" | "settings";
export type Mode = "rule" | "global";

export interface Bootstrap {
  version: string;
  build: string;
  hasCachedSubscription: boolean;
  settings: Record<string, unknown>;
}

export interface Servers {
  names: string[];
  types: Record<string, string>;
  now: string;
}

export interface Stats {
  durationSeconds: number;
  downloadBytesPerSecond: number;
  uploadBytesPerSecond: number;
  latencyMs: number;
}

/** How many samples of the speed history the home screen keeps and draws. */
export const HISTORY_LENGTH = 60;
export const EMPTY_STATS: Stats = { durationSeconds: 0, downloadBytesPerSecond: 0, uploadBytesPerSecond: 0, latencyMs: 0 };

/** The "SELECT" group of getServers as the node list shows it. */
export function serversFrom(map: unknown): Servers | null {
  if (!map || typeof map !== "object") return null;
  const proxies = map as Record<string, { all?: unknown; now?: unknown; type?: unknown }>;
  const select = proxies.SELECT;
  if (!select || !Array.isArray(select.all)) return null;
  const names = select.all.filter((n): n is string => typeof n === "string");
  const types: Record<string, string> = {};
  for (const name of names) {
    const type = proxies[name]?.type;
    if (typeof type === "string") types[name] = type;
  }
  return { names, types, now: typeof select.now === "string" ? select.now : "" };
}
