// The service's panel and the local controller, both reached through the
// native relay ("httpRequest"); the page never opens a connection itself.
import { callNative, NativeError } from "./bridge";

export interface RelayReply {
  status: number;
  statusText?: string;
  headers?: Record<string, string>;
  body: string;
}

/** An answer of the panel outside 2xx: its own message, shown as it comes. */
export class PanelError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    this.name = "PanelError";
  }
}

export const CONTROLLER = "http://127.0.0.1:34212";
export const LATENCY_URL = "http://connectivitycheck.gstatic.com/generate_204";
export const SIGN_UP_URL = "https://omra.example/#/register";
export const PASSWORD_RESET_URL = "https://omra.example/#/forgetpassword";

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The panel's message in an error answer (Xboard's envelope or Laravel's validation). */
export function panelMessage(status: number, body: string): string {
  const parsed = parseJson(body) as { message?: unknown; errors?: Record<string, unknown> } | undefined;
  if (parsed && typeof parsed.message === "string" && parsed.message) return parsed.message;
  if (parsed?.errors) {
    for (const value of Object.values(parsed.errors)) {
      if (Array.isArray(value) && typeof value[0] === "string") return value[0];
    }
  }
  return `HTTP ${status}`;
}

export async function panelRequest<T = unknown>(
  method: "GET" | "POST",
  path: string,
  options: { auth?: string; body?: unknown } = {},
): Promise<T> {
  const headers: Record<string, string> = { accept: "application/json" };
  if (options.auth) headers.authorization = options.auth;
  const request: Record<string, unknown> = { method, target: "api", path, headers };
  if (options.body !== undefined) {
    headers["content-type"] = "application/json";
    request.body = JSON.stringify(options.body);
  }
  const reply = await callNative<RelayReply | false>("httpRequest", [request]);
  if (!reply || typeof reply !== "object") throw new NativeError("command unavailable");
  if (reply.status < 200 || reply.status > 299) throw new PanelError(reply.status, panelMessage(reply.status, reply.body));
  const parsed = parseJson(reply.body);
  if (parsed === undefined) throw new PanelError(reply.status, `HTTP ${reply.status}`);
  return parsed as T;
}

/** The delay of one node through the local controller; null when it failed. */
export async function nodeDelay(name: string, timeoutMs = 5000): Promise<number | null> {
  const query = `timeout=${timeoutMs}&url=${encodeURIComponent(LATENCY_URL)}`;
  try {
    const reply = await callNative<RelayReply | false>("httpRequest", [
      { method: "GET", url: `${CONTROLLER}/proxies/${encodeURIComponent(name)}/delay?${query}` },
    ]);
    if (!reply || reply.status < 200 || reply.status > 299) return null;
    const delay = (parseJson(reply.body) as { delay?: unknown } | undefined)?.delay;
    return typeof delay === "number" && delay > 0 ? delay : null;
  } catch {
    return null;
  }
}

// --- What the panel answers (the fields the page reads) ---

export interface LoginData {
  token: string;
  auth_data: string;
}

export interface SubscribeData {
  plan_id: number | null;
  expired_at: number | null;
  u: number;
  d: number;
  transfer_enable: number;
  email?: string;
  plan?: { name?: string } | null;
  subscription_ready?: boolean;
  reset_day?: number | null;
}

export interface UserInfo {
  email: string;
  balance: number;
  expired_at: number | null;
  plan_id: number | null;
  transfer_enable: number;
}

export interface Notice {
  id: number;
  title: string;
  content?: string;
  created_at?: number;
}

export const PERIODS = [
  "month_price",
  "quarter_price",
  "half_year_price",
  "year_price",
  "two_year_price",
  "three_year_price",
  "onetime_price",
  "reset_price",
] as const;
export type Period = (typeof PERIODS)[number];

export type Plan = { id: number; name: string; content?: string; transfer_enable?: number } & Partial<
  Record<Period, number | null>
>;

export interface PaymentMethod {
  id: number;
  name: string;
  handling_fee_fixed?: number | null;
  handling_fee_percent?: number | null;
}

export interface Order {
  trade_no: string;
  plan_id: number;
  period: string;
  total_amount: number;
  status: number;
  plan?: { name?: string };
}

export interface Checkout {
  type: number;
  data: unknown;
}

type Envelope<T> = { data: T };

export const panel = {
  login: (email: string, password: string) =>
    panelRequest<Envelope<LoginData>>("POST", "/api/v1/passport/auth/login", { body: { email, password } }).then((r) => r.data),
  subscribe: (auth: string) =>
    panelRequest<Envelope<SubscribeData>>("GET", "/api/v1/user/getSubscribe", { auth }).then((r) => r.data),
  info: (auth: string) => panelRequest<Envelope<UserInfo>>("GET", "/api/v1/user/info", { auth }).then((r) => r.data),
  notices: (auth: string) =>
    panelRequest<Envelope<Notice[]>>("GET", "/api/v1/user/notice/fetch", { auth }).then((r) => r.data ?? []),
  plans: (auth: string) => panelRequest<Envelope<Plan[]>>("GET", "/api/v1/user/plan/fetch", { auth }).then((r) => r.data ?? []),
  paymentMethods: (auth: string) =>
    panelRequest<Envelope<PaymentMethod[]>>("GET", "/api/v1/user/order/getPaymentMethod", { auth }).then((r) => r.data ?? []),
  orders: (auth: string) => panelRequest<Envelope<Order[]>>("GET", "/api/v1/user/order/fetch", { auth }).then((r) => r.data ?? []),
  saveOrder: (auth: string, planId: number, period: Period) =>
    panelRequest<Envelope<string>>("POST", "/api/v1/user/order/save", { auth, body: { plan_id: planId, period } }).then(
      (r) => r.data,
    ),
  checkout: (auth: string, tradeNo: string, method: number) =>
    panelRequest<Checkout>("POST", "/api/v1/user/order/checkout", { auth, body: { trade_no: tradeNo, method } }),
  checkOrder: (auth: string, tradeNo: string) =>
    panelRequest<Envelope<number>>("GET", `/api/v1/user/order/check?trade_no=${encodeURIComponent(tradeNo)}`, { auth }).then(
      (r) => r.data,
    ),
  cancelOrder: (auth: string, tradeNo: string) =>
    panelRequest<Envelope<boolean>>("POST", "/api/v1/user/order/cancel", { auth, body: { trade_no: tradeNo } }),
};
