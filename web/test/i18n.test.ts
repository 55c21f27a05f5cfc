import { describe, expect, it } from "vitest";
import { dictionaries, parseLanguage, translator } from "../src/i18n";

describe("languages", () => {
  const zh = dictionaries["zh-CN"];
  const en = dictionaries.en;

  it("have the same keys, each with a non-empty text", () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(zh).sort());
    for (const [language, table] of Object.entries(dictionaries)) {
      for (const [key, text] of Object.entries(table)) expect(text.trim(), `${language} ${key}`).not.toBe("");
    }
  });

  it("use the same placeholders in both languages", () => {
    const names = (text: string) => (text.match(/\{\w+\}/g) ?? []).sort();
    for (const key of Object.keys(zh) as (keyof typeof zh)[]) expect(names(en[key]), key).toEqual(names(zh[key]));
  });

  it("fill placeholders and leave unknown ones", () => {
    const t = translator("zh-CN");
    expect(t("home.planUsed", { used: "1 GB", total: "10 GB" })).toBe("已用 1 GB / 共 10 GB");
    expect(t("home.planUsed", { used: "1 GB" })).toBe("已用 1 GB / 共 {total}");
  });

  it("default to Chinese", () => {
    expect(parseLanguage(null)).toBe("zh-CN");
    expect(parseLanguage("fr")).toBe("zh-CN");
    expect(parseLanguage("en")).toBe("en");
  });
});
