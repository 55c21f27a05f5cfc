// The words a failure is shown with.
import { PanelError } from "./api";
import { describeError, errorKey, errorParams } from "./errors";
import type { Translate } from "./i18n";
import { SessionExpiredError } from "./session";

/** A user-facing text for any failure: the panel's own words, or the native error's message. */
export function errorText(t: Translate, error: unknown): string {
  if (error instanceof SessionExpiredError) return t("err.sessionExpired");
  if (error instanceof PanelError) return error.message;
  const detail = describeError(error);
  return t(errorKey(detail), { detail, ...errorParams(detail) });
}
