import { describe, expect, it } from "vitest";
import { coreUpdateNotice } from "../src/coreVersion";
import { translator } from "../src/i18n";

describe("the installed core's version", () => {
  const [zh, en] = [translator("zh-CN"), translator("en")];

  it("names the installed and the needed release in both languages when the core is too old", () => {
    const config = { coreVersion: "v1.18.10", coreUpdateNeeded: "v1.19.2" };
    for (const t of [zh, en]) {
      const notice = coreUpdateNotice(config, t);
      expect(notice).toContain("v1.18.10");
      expect(notice).toContain("v1.19.2");
      expect(notice).not.toContain("{");
    }
    expect(coreUpdateNotice(config, zh)).not.toBe(coreUpdateNotice(config, en));
  });

  it.each<[string, unknown]>([
    ["a current core", { coreVersion: "v1.19.17" }],
    ["no core started yet", { mode: "rule" }],
    ["no configuration", null],
    ["a version that is not text", { coreVersion: 1, coreUpdateNeeded: "v1.19.2" }],
    ["an overlong version", { coreVersion: "v".repeat(65), coreUpdateNeeded: "v1.19.2" }],
  ])("says nothing for %s", (_, config) => {
    expect(coreUpdateNotice(config, en)).toBeNull();
  });
});
