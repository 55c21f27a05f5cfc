import { describe, expect, it } from "vitest";
import { proxyDesktopInfo, terminalProxyCommand } from "../src/proxyDesktop";
import { translator } from "../src/i18n";

describe("the desktop's proxy store and the terminal command", () => {
  it("builds the command from the bootstrap's ports", () => {
    const info = proxyDesktopInfo({ proxyDesktop: "none", httpProxyPort: 34210, socks5ProxyPort: 34211 });
    expect(info).toEqual({ store: "none", httpPort: 34210, socksPort: 34211 });
    expect(terminalProxyCommand(info)).toBe(
      "export http_proxy=http://127.0.0.1:34210 https_proxy=http://127.0.0.1:34210 all_proxy=socks5://127.0.0.1:34211",
    );
  });

  it.each<[string, unknown]>([
    ["no bootstrap yet", null],
    ["no ports", { proxyDesktop: "kde" }],
    ["a port that is not a number", { httpProxyPort: "34210; rm -rf ~", socks5ProxyPort: 34211 }],
    ["a port out of range", { httpProxyPort: 70000, socks5ProxyPort: 34211 }],
    ["a fractional port", { httpProxyPort: 34210.5, socks5ProxyPort: 34211 }],
  ])("offers no command with %s", (_, bootstrap) => {
    expect(terminalProxyCommand(proxyDesktopInfo(bootstrap))).toBeNull();
  });

  it("takes an older native side without the store's name for a desktop with one", () => {
    expect(proxyDesktopInfo({ httpProxyPort: 1, socks5ProxyPort: 2 })?.store).toBe("gnome");
  });

  it("has the page's words in both languages", () => {
    const [zh, en] = [translator("zh-CN"), translator("en")];
    for (const key of ["proxy.noStore", "proxy.tunHint", "proxy.terminal", "proxy.copy", "proxy.terminalNote"] as const) {
      expect(zh(key)).not.toBe(key);
      expect(en(key)).not.toBe(zh(key));
    }
  });
});
