import { describe, expect, it } from "vitest";
import { errorText } from "../src/error_text";
import { errorKey, knownErrorTexts } from "../src/errors";
import { translator } from "../src/i18n";

describe("native error texts", () => {
  it.each([
    ["NODE_UNAVAILABLE", "err.nodeUnavailable"],
    ["PROXY_CHAIN_UNAVAILABLE", "err.proxyChainUnavailable"],
    ["SYSTEM_PROXY_NOT_EFFECTIVE", "err.systemProxyNotEffective"],
    ["subscription source is unavailable", "err.noSubscription"], // code 1
    ["TUN configuration failed to start; previous setting restored", "err.tunFailed"], // code 32
    ["new configuration failed to start; previous configuration restored", "err.configRolledBack"], // code 41
    ["mihomo core is not installed", "err.coreNotInstalled"], // code 44
    ["network is unstable; existing routes were kept", "err.networkUnstableKept"], // code 70
    ["subscription service is temporarily unavailable", "err.subscriptionServiceDown"], // code 70
    ["remote request failed", "err.networkFailed"], // code 69
    ["  NODE_UNAVAILABLE\n", "err.nodeUnavailable"],
  ])("%s → %s", (text, key) => {
    expect(errorKey(text)).toBe(key);
  });

  it("recognizes the texts that carry details after a known beginning", () => {
    expect(errorKey("mihomo configuration check failed: proxy 0: unknown type")).toBe("err.configCheck");
    expect(errorKey("mihomo configuration check failed")).toBe("err.configCheck");
    expect(errorKey("mihomo HTTP 400: bad request")).toBe("err.controllerRefused");
    expect(errorKey("not a selector group: ♻️ 自动选择")).toBe("err.notSelectable");
    expect(errorKey('subscription uses a removed relay group: "链路" (mihomo no longer has relay groups)')).toBe(
      "err.relayGroupRemoved",
    );
  });

  it("says in both languages why a subscription with a relay group cannot be used", () => {
    for (const language of ["zh-CN", "en"] as const) {
      const message = translator(language)("err.relayGroupRemoved", {});
      expect(message).toContain("relay");
      expect(message).toContain("dialer-proxy");
    }
  });

  it("names in both languages the node whose type the installed core cannot run", () => {
    const cases: [string, string, string][] = [
      ['subscription node of a type the installed core cannot run: "香港 01" has type "naive"', "香港 01", "naive"],
      // Quotes and backslashes in the name arrive escaped and are shown as written.
      ['subscription node of a type the installed core cannot run: "a \\"b\\" \\\\ {type}" has type "x y"', 'a "b" \\ {type}', "x y"],
    ];
    for (const [text, name, type] of cases) {
      expect(errorKey(text)).toBe("err.unsupportedNodeType");
      for (const language of ["zh-CN", "en"] as const) {
        const message = errorText(translator(language), new Error(text));
        expect(message).toContain(name);
        expect(message).toContain(type);
        expect(message).toContain("mihomo");
        expect(message).not.toContain("{name}");
      }
    }
  });

  it("gives anything else the general message with the text itself", () => {
    expect(errorKey("something new")).toBe("err.unknown");
    expect(errorKey("node_unavailable")).toBe("err.unknown");
    expect(errorKey("constructor")).toBe("err.unknown");
    expect(translator("en")("err.unknown", { detail: "something new" })).toBe("The operation failed: something new");
  });

  it("says in both languages which core is missing and how to install it", () => {
    for (const language of ["zh-CN", "en"] as const) {
      const message = translator(language)(errorKey("mihomo core is not installed"), {});
      expect(message).toContain("mihomo");
      expect(message).toContain("sudo pacman -S mihomo");
      expect(message).toContain(".deb");
    }
  });

  it("has a message in both languages for every text it knows", () => {
    for (const language of ["zh-CN", "en"] as const) {
      const t = translator(language);
      for (const text of knownErrorTexts) {
        const message = t(errorKey(text), { detail: text });
        expect(message, `${language}: ${text}`).not.toBe(errorKey(text));
        expect(message.length).toBeGreaterThan(5);
      }
    }
  });
});
