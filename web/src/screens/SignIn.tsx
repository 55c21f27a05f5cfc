import { useState } from "preact/hooks";
import { PASSWORD_RESET_URL, SIGN_UP_URL } from "../api";
import { errorText } from "../error_text";
import { openExternal } from "../external";
import { LANGUAGES, LANGUAGE_NAMES, type Language, type Translate } from "../i18n";

interface Props {
  t: Translate;
  restoring: boolean;
  language: Language;
  onLanguage: (language: Language) => void;
  onSignIn: (email: string, password: string) => Promise<void>;
}

export function SignIn({ t, restoring, language, onLanguage, onSignIn }: Props) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (event: Event) => {
    event.preventDefault();
    // Read from the fields themselves: what is typed is what is sent.
    const fields = (event.currentTarget as HTMLFormElement).elements;
    const email = (fields.namedItem("email") as HTMLInputElement).value;
    const password = (fields.namedItem("password") as HTMLInputElement).value;
    if (!email.trim() || !password) {
      setError(t("signin.missing"));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await onSignIn(email.trim(), password);
    } catch (e) {
      setError(errorText(t, e));
      setBusy(false);
    }
  };

  const link = (url: string) => (event: Event) => {
    event.preventDefault();
    openExternal(url).catch((e) => setError(errorText(t, e)));
  };

  return (
    <main class="signin" data-screen="signin">
      <div class="signin-head">
        <div class="logo" aria-hidden="true" />
        <h1 class="brand brand-large">{t("app.name")}</h1>
        <p class="muted">{restoring ? t("signin.restoring") : t("signin.subtitle")}</p>
      </div>
      <form class="card form" onSubmit={submit} noValidate aria-label={t("signin.title")}>
        <label class="field">
          <span>{t("signin.email")}</span>
          <input
            id="email"
            name="email"
            type="email"
            autocomplete="username"
            disabled={busy || restoring}
          />
        </label>
        <label class="field">
          <span>{t("signin.password")}</span>
          <input
            id="password"
            name="password"
            type="password"
            autocomplete="current-password"
            disabled={busy || restoring}
          />
        </label>
        {error && (
          <p class="error" role="alert" id="signin-error">
            {error}
          </p>
        )}
        <button type="submit" class="primary wide" id="signin-submit" disabled={busy || restoring}>
          {busy ? t("signin.busy") : t("signin.submit")}
        </button>
        <div class="links">
          <a href={SIGN_UP_URL} onClick={link(SIGN_UP_URL)}>
            {t("signin.register")}
          </a>
          <a href={PASSWORD_RESET_URL} onClick={link(PASSWORD_RESET_URL)}>
            {t("signin.forgot")}
          </a>
        </div>
      </form>
      <label class="language-pick">
        <span class="sr-only">{t("settings.language")}</span>
        <select value={language} onChange={(e) => onLanguage((e.target as HTMLSelectElement).value as Language)}>
          {LANGUAGES.map((l) => (
            <option value={l} key={l}>
              {LANGUAGE_NAMES[l]}
            </option>
          ))}
        </select>
      </label>
    </main>
  );
}
