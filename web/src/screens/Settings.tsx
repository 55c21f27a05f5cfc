import { useState } from "preact/hooks";
import { callNative, NativeError } from "../bridge";
import { errorText } from "../error_text";
import type { Bootstrap } from "../state";
import { LANGUAGES, LANGUAGE_NAMES, type Language, type Translate } from "../i18n";
import { TerminalProxy } from "./TerminalProxy";

interface Props {
  t: Translate;
  bootstrap: Bootstrap | null;
  language: Language;
  onLanguage: (language: Language) => void;
  onUpdateSubscription: () => Promise<void>;
}

type Outcome = { ok: boolean; text: string } | null;

/** A native command that this build may not offer answers false: that is an error here. */
async function offered<T>(name: string, args: unknown[]): Promise<T> {
  const answer = await callNative<T | false>(name, args);
  if (answer === false) throw new NativeError("command unavailable");
  return answer as T;
}

function Switch(props: { id: string; label: string; checked: boolean; busy: boolean; onChange: (on: boolean) => void; note?: string }) {
  return (
    <div class="setting">
      <label class="switch-row" for={props.id}>
        <span>{props.label}</span>
        <input
          id={props.id}
          type="checkbox"
          role="switch"
          class="switch"
          checked={props.checked}
          disabled={props.busy}
          aria-describedby={props.note ? `${props.id}-note` : undefined}
          onChange={(e) => props.onChange((e.target as HTMLInputElement).checked)}
        />
      </label>
      {props.note && (
        <p class="muted small" id={`${props.id}-note`}>
          {props.note}
        </p>
      )}
    </div>
  );
}

export function Settings({ t, bootstrap, language, onLanguage, onUpdateSubscription }: Props) {
  const settings = bootstrap?.settings ?? {};
  const [tun, setTun] = useState(settings.tun === true);
  const [autoLaunch, setAutoLaunch] = useState(settings.autoLaunch === true);
  const [busy, setBusy] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<Record<string, Outcome>>({});

  const run = async (key: string, work: () => Promise<void>) => {
    setBusy(key);
    setOutcome((o) => ({ ...o, [key]: null }));
    try {
      await work();
      setOutcome((o) => ({ ...o, [key]: { ok: true, text: t(key === "tun" || key === "autoLaunch" ? "settings.saved" : "settings.updated") } }));
    } catch (error) {
      setOutcome((o) => ({ ...o, [key]: { ok: false, text: errorText(t, error) } }));
    } finally {
      setBusy(null);
    }
  };

  const note = (key: string) => {
    const o = outcome[key];
    return o ? (
      <p class={o.ok ? "ok small" : "error small"} role={o.ok ? "status" : "alert"} data-outcome={key}>
        {o.text}
      </p>
    ) : null;
  };

  return (
    <section class="settings" aria-labelledby="settings-title">
      <h2 id="settings-title" class="sr-only">
        {t("settings.title")}
      </h2>
      <div class="card">
        <Switch
          id="tun"
          label={t("settings.tun")}
          checked={tun}
          busy={busy !== null}
          note={t("settings.tunNote")}
          onChange={(on) =>
            run("tun", async () => {
              setTun(on);
              try {
                const result = await offered<Record<string, unknown>>("setTun", [on]);
                setTun(result?.tun === true);
              } catch (error) {
                setTun(!on);
                throw error;
              }
            })
          }
        />
        {note("tun")}
        <Switch
          id="auto-launch"
          label={t("settings.autoLaunch")}
          checked={autoLaunch}
          busy={busy !== null}
          onChange={(on) =>
            run("autoLaunch", async () => {
              setAutoLaunch(on);
              try {
                const result = await offered<Record<string, unknown>>("setAutoLaunch", [on]);
                setAutoLaunch(result?.autoLaunch === true);
              } catch (error) {
                setAutoLaunch(!on);
                throw error;
              }
            })
          }
        />
        {note("autoLaunch")}
      </div>
      <TerminalProxy t={t} bootstrap={bootstrap} />
      <div class="card">
        <div class="row">
          <span class="label">{t("settings.updateSubscription")}</span>
          <button type="button" class="secondary" id="update-subscription" disabled={busy !== null} onClick={() => run("subscription", onUpdateSubscription)}>
            {busy === "subscription" ? t("settings.updating") : t("settings.update")}
          </button>
        </div>
        {note("subscription")}
        <div class="row">
          <span class="label">{t("settings.updateRules")}</span>
          <button
            type="button"
            class="secondary"
            id="update-rules"
            disabled={busy !== null}
            onClick={() => run("rules", async () => void (await offered("updateRules", [])))}
          >
            {busy === "rules" ? t("settings.updating") : t("settings.update")}
          </button>
        </div>
        {note("rules")}
      </div>
      <div class="card">
        <div class="row">
          <label class="label" for="language">
            {t("settings.language")}
          </label>
          <select id="language" value={language} onChange={(e) => onLanguage((e.target as HTMLSelectElement).value as Language)}>
            {LANGUAGES.map((l) => (
              <option value={l} key={l}>
                {LANGUAGE_NAMES[l]}
              </option>
            ))}
          </select>
        </div>
        <div class="row">
          <span class="label">{t("settings.version")}</span>
          <span class="value" id="version">
            {bootstrap ? t("settings.versionValue", { version: bootstrap.version, build: bootstrap.build }) : "–"}
          </span>
        </div>
      </div>
    </section>
  );
}
