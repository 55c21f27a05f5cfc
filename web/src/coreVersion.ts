// What getConfig says about the installed core's version: when it is older
// than the oldest release the program relies on, the words that tell the
// user which release to install.
import type { Translate } from "./i18n";

const versionText = (value: unknown): string | null =>
  typeof value === "string" && value.length > 0 && value.length <= 64 ? value : null;

export function coreUpdateNotice(config: unknown, t: Translate): string | null {
  if (!config || typeof config !== "object") return null;
  const c = config as Record<string, unknown>;
  const installed = versionText(c.coreVersion);
  const needed = versionText(c.coreUpdateNeeded);
  if (!installed || !needed) return null;
  return t("err.coreTooOld", { installed, needed });
}
