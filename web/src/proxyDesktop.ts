// What getBootstrap says about the desktop's proxy store and the local
// listeners, and the shell command that sends terminal programs through them.

export interface ProxyDesktopInfo {
  /** "gnome", "kde", or "none": no proxy setting the desktop's applications follow. */
  store: string;
  httpPort: number | null;
  socksPort: number | null;
}

const port = (value: unknown): number | null =>
  typeof value === "number" && Number.isInteger(value) && value > 0 && value < 65536 ? value : null;

export function proxyDesktopInfo(bootstrap: unknown): ProxyDesktopInfo | null {
  if (!bootstrap || typeof bootstrap !== "object") return null;
  const b = bootstrap as Record<string, unknown>;
  return {
    store: typeof b.proxyDesktop === "string" ? b.proxyDesktop : "gnome",
    httpPort: port(b.httpProxyPort),
    socksPort: port(b.socks5ProxyPort),
  };
}

/** The command for a POSIX shell; none until both ports are known. */
export function terminalProxyCommand(info: ProxyDesktopInfo | null): string | null {
  if (!info || info.httpPort === null || info.socksPort === null) return null;
  const web = `http://127.0.0.1:${info.httpPort}`;
  return `export http_proxy=${web} https_proxy=${web} all_proxy=socks5://127.0.0.1:${info.socksPort}`;
}
