import { useEffect, useState } from "preact/hooks";
import { callNative, NativeError } from "../bridge";
import { PERIODS, type Notice, type Order, type PaymentMethod, type Period, type Plan, type SubscribeData, type UserInfo } from "../api";
import { errorText } from "../error_text";
import { openExternal } from "../external";
import { formatBytes, formatDate, formatMoney } from "../format";
import type { Translate } from "../i18n";
import { PlanUsage } from "./Home";
import { moveFocusInGroup } from "../keyboard";
import type { Session } from "../session";

interface Props {
  t: Translate;
  session: Session;
  subscription: SubscribeData | null;
  onSignOut: () => Promise<void>;
  /** Fetches the subscription record again (plan, traffic, expiry). */
  onRefresh: () => void;
  onError: (error: unknown) => void;
}

type Payment = { kind: "qr"; image: string } | { kind: "opened" } | { kind: "free" };

export function Account({ t, session, subscription, onSignOut, onRefresh, onError }: Props) {
  const [info, setInfo] = useState<UserInfo | null>(null);
  const [notices, setNotices] = useState<Notice[] | null>(null);
  const [order, setOrder] = useState<Order | null>(null);
  const [buying, setBuying] = useState(false);
  const [signingOut, setSigningOut] = useState(false);

  const loadOrders = async () => {
    const orders = await session.orders();
    setOrder(orders.find((o) => o.status === 0) ?? null);
  };

  useEffect(() => {
    onRefresh();
    session.info().then(setInfo, onError);
    session.notices().then(setNotices, () => setNotices([]));
    loadOrders().catch(() => undefined);
    // Loaded when the screen opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session]);

  if (buying) {
    return (
      <Purchase
        t={t}
        session={session}
        onDone={(placed) => {
          setBuying(false);
          if (placed) loadOrders().catch(() => undefined);
        }}
      />
    );
  }

  const used = subscription ? (subscription.u || 0) + (subscription.d || 0) : 0;
  return (
    <section class="account" aria-labelledby="account-title">
      <h2 id="account-title" class="sr-only">
        {t("account.title")}
      </h2>
      <div class="card">
        <p class="email ellipsis" id="account-email">
          {info?.email ?? subscription?.email ?? ""}
        </p>
        <dl class="facts">
          <dt>{t("account.plan")}</dt>
          <dd id="account-plan">{subscription?.plan?.name ?? t("home.noPlan")}</dd>
          <dt>{t("account.traffic")}</dt>
          <dd>{subscription ? `${formatBytes(used)} / ${formatBytes(subscription.transfer_enable || 0)}` : "–"}</dd>
          <dt>{t("account.expiry")}</dt>
          <dd>{formatDate(subscription?.expired_at) ?? t("home.noExpiry")}</dd>
          <dt>{t("account.balance")}</dt>
          <dd>{info ? formatMoney(info.balance) : "–"}</dd>
        </dl>
        <PlanUsage t={t} subscription={subscription} />
        <div class="actions">
          <button type="button" class="primary" id="buy" onClick={() => setBuying(true)}>
            {t("account.buy")}
          </button>
          <button
            type="button"
            class="secondary danger"
            id="sign-out"
            disabled={signingOut}
            onClick={async () => {
              setSigningOut(true);
              await onSignOut();
              setSigningOut(false);
            }}
          >
            {signingOut ? t("account.signingOut") : t("account.signOut")}
          </button>
        </div>
      </div>
      {order && <OrderCard key={order.trade_no} t={t} session={session} order={order} />}
      <div class="card">
        <h3>{t("account.notices")}</h3>
        {notices === null && <p class="muted">{t("account.loading")}</p>}
        {notices?.length === 0 && <p class="muted">{t("account.noNotices")}</p>}
        <ul class="notices">
          {notices?.map((n) => (
            <li key={n.id}>
              <details>
                <summary>
                  <span class="ellipsis">{n.title}</span>
                  <span class="muted small">{formatDate(n.created_at)}</span>
                </summary>
                {n.content && <p class="notice-text">{n.content}</p>}
              </details>
            </li>
          ))}
        </ul>
      </div>
    </section>
  );
}

// A pending order: pay it, look up its status, or cancel it. The card stays
// with the order's last status until the screen is opened again.
function OrderCard({ t, session, order }: { t: Translate; session: Session; order: Order }) {
  const [methods, setMethods] = useState<PaymentMethod[]>([]);
  const [method, setMethod] = useState<number | null>(null);
  const [status, setStatus] = useState<number>(order.status);
  const [payment, setPayment] = useState<Payment | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    session.paymentMethods().then((m) => {
      setMethods(m);
      setMethod(m[0]?.id ?? null);
    }, (e) => setError(errorText(t, e)));
  }, [session, order.trade_no]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(t, e));
    } finally {
      setBusy(false);
    }
  };

  const pay = () =>
    run(async () => {
      if (method === null) return;
      const answer = await session.checkout(order.trade_no, method);
      if (answer.type === -1) {
        setPayment({ kind: "free" });
        setStatus(3);
      } else if (answer.type === 0 && typeof answer.data === "string") {
        const image = await callNative("makeQRCode", [answer.data]);
        if (typeof image !== "string") throw new NativeError("unable to create payment QR code");
        setPayment({ kind: "qr", image });
      } else if (typeof answer.data === "string") {
        await openExternal(answer.data);
        setPayment({ kind: "opened" });
      }
    });

  return (
    <div class="card order" id="order">
      <div class="row">
        <strong class="ellipsis">{t("account.orderNo", { no: order.trade_no })}</strong>
        <span class="badge" id="order-status">
          {t(`account.status.${status}` as "account.status.0")}
        </span>
      </div>
      <p class="small">{t("account.total", { amount: formatMoney(order.total_amount) })}</p>
      {status === 0 && methods.length > 0 && (
        <label class="field inline">
          <span>{t("account.payment")}</span>
          <select value={method ?? ""} onChange={(e) => setMethod(Number((e.target as HTMLSelectElement).value))}>
            {methods.map((m) => (
              <option key={m.id} value={m.id}>
                {m.name}
              </option>
            ))}
          </select>
        </label>
      )}
      {payment?.kind === "qr" && (
        <div class="qr">
          <img src={payment.image} alt={t("account.scan")} width={148} height={148} />
          <p class="small muted">{t("account.scan")}</p>
        </div>
      )}
      {payment?.kind === "opened" && <p class="small muted">{t("account.openedPay")}</p>}
      {payment?.kind === "free" && <p class="small">{t("account.free")}</p>}
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      <div class="actions">
        {status === 0 && (
          <button type="button" class="primary" disabled={busy || method === null} onClick={pay}>
            {t("account.checkout")}
          </button>
        )}
        <button
          type="button"
          class="secondary"
          disabled={busy}
          onClick={() =>
            run(async () => {
              setStatus(await session.checkOrder(order.trade_no));
            })
          }
        >
          {t("account.checkStatus")}
        </button>
        {status === 0 && (
          <button
            type="button"
            class="secondary danger"
            disabled={busy}
            onClick={() =>
              run(async () => {
                await session.cancelOrder(order.trade_no);
                setStatus(2);
                setPayment(null);
              })
            }
          >
            {t("account.cancelOrder")}
          </button>
        )}
      </div>
    </div>
  );
}

function Purchase({ t, session, onDone }: { t: Translate; session: Session; onDone: (placed: boolean) => void }) {
  const [plans, setPlans] = useState<Plan[] | null>(null);
  const [planId, setPlanId] = useState<number | null>(null);
  const [period, setPeriod] = useState<Period | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    session.plans().then(
      (p) => {
        setPlans(p);
        if (p[0]) choose(p[0]);
      },
      (e) => setError(errorText(t, e)),
    );
  }, [session]);

  const periodsOf = (plan: Plan) => PERIODS.filter((p) => typeof plan[p] === "number");
  const choose = (plan: Plan) => {
    setPlanId(plan.id);
    setPeriod(periodsOf(plan)[0] ?? null);
  };
  const plan = plans?.find((p) => p.id === planId) ?? null;

  const place = async () => {
    if (!plan || !period) return;
    setBusy(true);
    setError(null);
    try {
      await session.saveOrder(plan.id, period);
      onDone(true);
    } catch (e) {
      setError(errorText(t, e));
      setBusy(false);
    }
  };

  return (
    <section class="purchase" aria-labelledby="purchase-title">
      <div class="row">
        <button type="button" class="link-button" onClick={() => onDone(false)}>
          ‹ {t("account.back")}
        </button>
        <h2 id="purchase-title">{t("account.plans")}</h2>
      </div>
      {plans === null && !error && <p class="muted">{t("account.loading")}</p>}
      {plans?.length === 0 && <p class="muted">{t("account.noPlans")}</p>}
      <ul class="plans" role="radiogroup" aria-label={t("account.plans")} onKeyDown={moveFocusInGroup}>
        {plans?.map((p) => (
          <li key={p.id}>
            <button type="button" role="radio" aria-checked={p.id === planId} class={`plan-item${p.id === planId ? " node-selected" : ""}`} onClick={() => choose(p)}>
              <strong>{p.name}</strong>
              {p.content && <span class="small muted plan-content">{p.content}</span>}
            </button>
          </li>
        ))}
      </ul>
      {plan && (
        <label class="field inline">
          <span>{t("account.period")}</span>
          <select value={period ?? ""} onChange={(e) => setPeriod((e.target as HTMLSelectElement).value as Period)}>
            {periodsOf(plan).map((p) => (
              <option key={p} value={p}>
                {t(`account.period.${p}`)} · {formatMoney(plan[p] as number)}
              </option>
            ))}
          </select>
        </label>
      )}
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      <button type="button" class="primary wide" disabled={busy || !plan || !period} onClick={place}>
        {t("account.order")}
      </button>
    </section>
  );
}
