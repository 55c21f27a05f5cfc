import { describe, expect, it } from "vitest";
import { panelMessage } from "../src/api";
import { serversFrom } from "../src/state";
import { filterNodes } from "../src/screens/Nodes";

describe("panel answers", () => {
  it("shows the panel's own message, from the envelope or the validation errors", () => {
    expect(panelMessage(400, '{"status":"fail","message":"邮箱或密码错误","data":null,"error":null}')).toBe("邮箱或密码错误");
    expect(panelMessage(422, '{"message":"","errors":{"email":["邮箱格式不正确"]}}')).toBe("邮箱格式不正确");
    expect(panelMessage(502, "<html>bad gateway</html>")).toBe("HTTP 502");
  });
});

describe("node list", () => {
  it("takes the SELECT group's members with their types", () => {
    const servers = serversFrom({
      SELECT: { name: "SELECT", type: "Selector", all: ["香港 01", "日本 01", 7], now: "日本 01" },
      "香港 01": { type: "Http" },
      "日本 01": { type: "Socks5" },
    });
    expect(servers).toEqual({ names: ["香港 01", "日本 01"], types: { "香港 01": "Http", "日本 01": "Socks5" }, now: "日本 01" });
    expect(serversFrom(false)).toBeNull();
    expect(serversFrom({})).toBeNull();
  });

  it("searches by every word, letter case ignored", () => {
    const names = ["香港 01", "Hong Kong 02", "日本 01"];
    expect(filterNodes(names, "")).toEqual(names);
    expect(filterNodes(names, "hong 02")).toEqual(["Hong Kong 02"]);
    expect(filterNodes(names, "01")).toEqual(["香港 01", "日本 01"]);
  });
});
