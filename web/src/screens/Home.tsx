import type { SubscribeData } from "../api";
import { HISTORY_LENGTH, type Mode, type Stats } from "../state";
import { stageIndex, type ConnectionState, type Stage } from "../connection";
import { daysUntil, formatBytes, formatDate, formatDuration, formatLatency, formatSpeed, usageRatio } from "../format";
import type { Translate } from "../i18n";
import { SpeedChart } from "./SpeedChart";
import { moveFocusInGroup } from "../keyboard";

interface Props {
  t: Translate;
  connection: ConnectionState;
  stats: Stats;
  history: { down: number[]; up: number[] };
  mode: Mode;
  node: string;
  subscription: SubscribeData | null;
  onConnect: () => void;
  onDisconnect: () => void;
  onMode: (mode: Mode) => void;
  onChangeNode: () => void;
}

const STAGES: Stage[] = ["config", "node", "checks"];

export function PlanUsage({ t, subscription }: { t: Translate; subscription: SubscribeData | null }) {
  if (!subscription) return null;
  if (!subscription.plan_id) return <p class="muted">{t("home.noPlan")}</p>;
  const used = (subscription.u || 0) + (subscription.d || 0);
  const total = subscription.transfer_enable || 0;
  const ratio = usageRatio(used, total);
  const date = formatDate(subscription.expired_at);
  return (
    <div class="plan">
      <div class="row">
        <span class="label">{subscription.plan?.name || t("home.plan")}</span>
        <span class="value small">{t("home.planUsed", { used: formatBytes(used), total: formatBytes(total) })}</span>
      </div>
      <div
        class={`bar${ratio > 0.9 ? " bar-warn" : ""}`}
        role="progressbar"
        aria-label={t("home.plan")}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(ratio * 100)}
      >
        <span style={{ width: `${(ratio * 100).toFixed(1)}%` }} />
      </div>
      <p class="muted small" data-testid="expiry">
        {date && subscription.expired_at
          ? t("home.expires", { date, days: daysUntil(subscription.expired_at, Date.now()) })
          : t("home.noExpiry")}
      </p>
    </div>
  );
}

export function Home(props: Props) {
  const { t, connection, stats, history, mode, node, subscription } = props;
  const connected = connection.kind === "connected";
  const busy = connection.kind === "connecting" || connection.kind === "disconnecting";
  const stateText =
    connection.kind === "connected"
      ? t("home.connected")
      : connection.kind === "connecting"
        ? t("home.connecting")
        : connection.kind === "disconnecting"
          ? t("home.disconnecting")
          : connection.kind === "failed"
            ? t("home.failed")
            : t("home.off");

  return (
    <section class="home" aria-labelledby="home-title">
      <h2 id="home-title" class="sr-only">
        {t("nav.home")}
      </h2>
      <div class="connect-area">
        <button
          type="button"
          id="connect"
          class={`connect connect-${connection.kind}`}
          aria-pressed={connected}
          aria-busy={busy}
          disabled={busy}
          onClick={connected ? props.onDisconnect : props.onConnect}
        >
          <span class="power" aria-hidden="true" />
          <span>{connected ? t("home.disconnect") : busy ? stateText : t("home.connect")}</span>
        </button>
        <div class="connect-side">
          <p class="state" id="connection-state" data-state={connection.kind} role="status" aria-live="polite">
            {stateText}
          </p>
          {connection.kind === "connecting" && (
            <ol class="stages" aria-label={t("home.stagesLabel")}>
              {STAGES.map((s) => {
                const at = stageIndex(connection.stage);
                const here = stageIndex(s);
                return (
                  <li key={s} class={here < at ? "done" : here === at ? "current" : ""} aria-current={here === at ? "step" : undefined}>
                    {t(`home.stage.${s}`)}
                  </li>
                );
              })}
            </ol>
          )}
          {connection.kind === "connected" && (
            <p class="muted small">
              {t("home.duration")} <strong id="duration">{formatDuration(stats.durationSeconds)}</strong>
            </p>
          )}
        </div>
      </div>
      {connection.kind === "failed" && (
        <p class="error" role="alert" id="connect-error">
          {connection.error}
        </p>
      )}

      <div class="card">
        <div class="row">
          <span class="label">{t("home.node")}</span>
          <span class="value ellipsis" id="current-node" title={node}>
            {node || t("home.noNode")}
          </span>
          <button type="button" class="link-button" onClick={props.onChangeNode}>
            {t("home.change")}
          </button>
        </div>
        <div class="row" role="radiogroup" aria-label={t("home.mode")} onKeyDown={moveFocusInGroup}>
          <span class="label" aria-hidden="true">
            {t("home.mode")}
          </span>
          <div class="segmented">
            {(["rule", "global"] as Mode[]).map((m) => (
              <button
                key={m}
                type="button"
                role="radio"
                aria-checked={mode === m}
                data-mode={m}
                disabled={busy}
                class={mode === m ? "seg-on" : ""}
                onClick={() => mode !== m && props.onMode(m)}
              >
                {t(`home.mode.${m}`)}
              </button>
            ))}
          </div>
        </div>
      </div>

      <div class="card stats">
        <dl class="stat-grid">
          <div>
            <dt>
              <span class="dot dot-down" aria-hidden="true" />
              {t("home.download")}
            </dt>
            <dd id="download">{formatSpeed(connected ? stats.downloadBytesPerSecond : 0)}</dd>
          </div>
          <div>
            <dt>
              <span class="dot dot-up" aria-hidden="true" />
              {t("home.upload")}
            </dt>
            <dd id="upload">{formatSpeed(connected ? stats.uploadBytesPerSecond : 0)}</dd>
          </div>
          <div>
            <dt>{t("home.latency")}</dt>
            <dd id="latency">{formatLatency(connected ? stats.latencyMs : 0)}</dd>
          </div>
        </dl>
        <SpeedChart down={history.down} up={history.up} length={HISTORY_LENGTH} label={t("home.chartLabel")} />
      </div>

      <div class="card">
        <PlanUsage t={t} subscription={subscription} />
      </div>
    </section>
  );
}
