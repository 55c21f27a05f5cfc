// The system proxy's limits on this desktop: where the desktop has no proxy
// setting its applications follow, a plain word and the TUN hint; on every
// desktop, the shell command that sends terminal programs (which ignore the
// desktop's setting) through the local proxy.
import { useState } from "preact/hooks";
import { callNative } from "../bridge";
import type { Translate } from "../i18n";
import { proxyDesktopInfo, terminalProxyCommand } from "../proxyDesktop";

export function TerminalProxy({ t, bootstrap }: { t: Translate; bootstrap: unknown }) {
  const [copied, setCopied] = useState<boolean | null>(null);
  const info = proxyDesktopInfo(bootstrap);
  const command = terminalProxyCommand(info);
  const copy = async () => {
    try {
      setCopied((await callNative<boolean>("clipboardWrite", [command])) === true);
    } catch {
      setCopied(false);
    }
  };
  return (
    <div class="card" id="terminal-proxy">
      {info?.store === "none" && (
        <>
          <p id="no-system-proxy">{t("proxy.noStore")}</p>
          <p class="muted small" id="tun-hint">
            {t("proxy.tunHint")}
          </p>
        </>
      )}
      <div class="row">
        <span class="label">{t("proxy.terminal")}</span>
        <button type="button" class="secondary" id="copy-terminal-command" disabled={!command} onClick={copy}>
          {t("proxy.copy")}
        </button>
      </div>
      {command && <code id="terminal-command">{command}</code>}
      <p class="muted small">{t("proxy.terminalNote")}</p>
      {copied !== null && (
        <p class={copied ? "ok small" : "error small"} role={copied ? "status" : "alert"}>
          {t(copied ? "proxy.copied" : "proxy.copyFailed")}
        </p>
      )}
    </div>
  );
}
