import { describe, expect, it } from "vitest";
import { PanelError, panel } from "../src/api";
import { NativeError } from "../src/bridge";
import { errorText } from "../src/error_text";
import { translator } from "../src/i18n";
import { openSession, sessionRefused, SessionExpiredError, type Session } from "../src/session";

type Calls = NonNullable<Parameters<typeof openSession>[2]>;
type Sent = { name: string; args: unknown[] };

// Stands in for the relay: every signed-in call of the panel, answering with
// what `answer` gives for it, and remembering what was sent.
function relay(answer: (name: string) => Promise<unknown>) {
  const sent: Sent[] = [];
  const calls: Record<string, unknown> = {};
  for (const name of Object.keys(panel)) {
    if (name === "login") continue;
    calls[name] = (...args: unknown[]) => {
      sent.push({ name, args });
      return answer(name);
    };
  }
  return { sent, calls: calls as unknown as Calls };
}

const refused = () => Promise.reject(new PanelError(403, "未登录或登陆已过期"));

describe("the panel's refusal of a sign-in", () => {
  it.each<[string, unknown, boolean]>([
    ["403 from the panel", new PanelError(403, "未登录或登陆已过期"), true],
    ["403 whatever its words", new PanelError(403, "HTTP 403"), true],
    ["a wrong old password", new PanelError(400, "旧密码有误"), false],
    ["a validation failure", new PanelError(422, "参数错误"), false],
    ["a throttled sign-in", new PanelError(429, "密码错误次数过多"), false],
    ["the panel down", new PanelError(503, "HTTP 503"), false],
    ["the relay refusing the address", new NativeError("remote request is not allowed"), false],
    ["a native error whose text says 403", new NativeError("403"), false],
    ["no answer at all", new NativeError("remote request failed"), false],
  ])("%s → %s", (_, error, expected) => {
    expect(sessionRefused(error)).toBe(expected);
  });
});

describe("a session's panel calls", () => {
  it("send the sign-in with every call and the caller's own arguments", async () => {
    const { sent, calls } = relay(async (name) => `answer of ${name}`);
    const session = openSession("Bearer abc", () => undefined, calls);
    expect(session.auth).toBe("Bearer abc");
    expect("login" in session).toBe(false);
    await expect(session.saveOrder(3, "month_price")).resolves.toBe("answer of saveOrder");
    await expect(session.checkOrder("2024010112345")).resolves.toBe("answer of checkOrder");
    expect(sent).toEqual([
      { name: "saveOrder", args: ["Bearer abc", 3, "month_price"] },
      { name: "checkOrder", args: ["Bearer abc", "2024010112345"] },
    ]);
  });

  it.each(Object.keys(panel).filter((name) => name !== "login"))(
    "end the session when %s is refused in the middle of it",
    async (refusedCall) => {
      const { sent, calls } = relay((name) => (name === refusedCall ? refused() : Promise.resolve({})));
      const ended: Session[] = [];
      const session = openSession("Bearer abc", (s) => ended.push(s), calls);
      const call = (name: string) => (session[name as keyof Calls] as (...args: unknown[]) => Promise<unknown>)("x", 1);
      // Some call answered first: the sign-in was good until now.
      await expect(call(refusedCall === "info" ? "notices" : "info")).resolves.toEqual({});
      expect(ended).toEqual([]);
      await expect(call(refusedCall)).rejects.toBeInstanceOf(SessionExpiredError);
      expect(ended).toEqual([session]);
      // The dead sign-in is not sent again.
      const before = sent.length;
      await expect(session.subscribe()).rejects.toBeInstanceOf(SessionExpiredError);
      await expect(session.orders()).rejects.toBeInstanceOf(SessionExpiredError);
      expect(sent.length).toBe(before);
      expect(ended.length).toBe(1);
    },
  );

  it("end the session once when the calls of one screen are refused together", async () => {
    const { calls } = relay(() => refused());
    let ended = 0;
    const session = openSession("Bearer abc", () => ended++, calls);
    const results = await Promise.allSettled([session.subscribe(), session.info(), session.notices(), session.orders()]);
    expect(results.every((r) => r.status === "rejected" && r.reason instanceof SessionExpiredError)).toBe(true);
    expect(ended).toBe(1);
  });

  it("keep the session through every other failure, and hand the failure on as it came", async () => {
    const failures = [new PanelError(400, "旧密码有误"), new PanelError(500, "HTTP 500"), new NativeError("remote request failed")];
    let next = 0;
    const { calls } = relay(() => Promise.reject(failures[next++]));
    let ended = 0;
    const session = openSession("Bearer abc", () => ended++, calls);
    for (const failure of failures) await expect(session.info()).rejects.toBe(failure);
    expect(ended).toBe(0);
  });

  it("are separate for each sign-in: an old one's refusal names the old one", async () => {
    const { calls } = relay(() => refused());
    const ended: string[] = [];
    const first = openSession("Bearer first", (s) => ended.push(s.auth), calls);
    const second = openSession("Bearer second", (s) => ended.push(s.auth), calls);
    await expect(first.plans()).rejects.toBeInstanceOf(SessionExpiredError);
    expect(ended).toEqual(["Bearer first"]);
    await expect(second.plans()).rejects.toBeInstanceOf(SessionExpiredError);
    expect(ended).toEqual(["Bearer first", "Bearer second"]);
  });
});

describe("the words of an ended session", () => {
  it("say why in both languages, wherever the failure is shown", () => {
    for (const language of ["zh-CN", "en"] as const) {
      const t = translator(language);
      const words = errorText(t, new SessionExpiredError());
      expect(words).toBe(t("err.sessionExpired"));
      expect(words).not.toBe("err.sessionExpired");
    }
    expect(translator("zh-CN")("err.sessionExpired")).toContain("登录");
    expect(translator("en")("err.sessionExpired")).toContain("Sign in again");
  });
});
