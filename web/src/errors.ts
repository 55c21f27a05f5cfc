// Every error text the native side can send the page, mapped to a message
// key that says what happened and what to do. Only the description crosses
// the bridge, so the mapping is by text (exact, or by a known prefix).
import type { MessageKey } from "./i18n";

const EXACT: Record<string, MessageKey> = {
  // connect checks
  NODE_UNAVAILABLE: "err.nodeUnavailable",
  PROXY_CHAIN_UNAVAILABLE: "err.proxyChainUnavailable",
  // system proxy
  SYSTEM_PROXY_NOT_EFFECTIVE: "err.systemProxyNotEffective",
  "failed to restore system proxy settings": "err.systemProxyRestore",
  "system proxy request was superseded": "err.systemProxyBusy",
  "system proxy state changed while applying": "err.systemProxyBusy",
  "failed to save system proxy state": "err.systemProxySave",
  // configuration and subscription
  "subscription source is unavailable": "err.noSubscription",
  "mihomo start timeout": "err.coreStartTimeout",
  "mihomo not running": "err.coreNotRunning",
  "subscription is not valid UTF-8 YAML": "err.subscriptionInvalid",
  "new configuration failed to start; previous configuration restored": "err.configRolledBack",
  "mihomo core is missing": "err.coreMissing",
  "mihomo core is not installed": "err.coreNotInstalled",
  "network is unstable; existing routes were kept": "err.networkUnstableKept",
  "subscription service is temporarily unavailable": "err.subscriptionServiceDown",
  // TUN
  "TUN configuration failed to start; previous setting restored": "err.tunFailed",
  // relay
  "invalid request": "err.internal",
  "remote request is not allowed": "err.requestNotAllowed",
  "request body is too large": "err.internal",
  "local controller request failed": "err.controllerUnreachable",
  "remote request failed": "err.networkFailed",
  // controller client
  "bad URL": "err.internal",
  "invalid HTTP response from mihomo": "err.controllerUnreachable",
  // desktop services
  "missing external URL": "err.openExternal",
  "invalid external URL": "err.openExternal",
  "unable to create payment QR code": "err.qrCode",
  "invalid clipboard text": "err.internal",
  // protected storage
  "secure credential key is not allowed": "err.vault",
  "invalid secure credential": "err.vault",
  "secure credential storage failed": "err.vault",
  "secure credential removal failed": "err.vault",
  "secure configuration encryption failed": "err.secureConfig",
  "secure configuration key is unavailable": "err.secureConfig",
  // API base
  "remote configuration is unavailable": "err.remoteConfig",
  "remote configuration could not be verified": "err.remoteConfig",
  // web storage
  "secure web storage cleanup failed": "err.internal",
  // rule data
  "rule update is already running": "err.rulesRunning",
  "rule update failed": "err.rulesFailed",
  "updated rule data failed validation": "err.rulesInvalid",
  "rule hot reload failed": "err.rulesReload",
  // the page's own
  "native bridge unavailable": "err.bridgeUnavailable",
  "command unavailable": "err.commandUnavailable",
};

// A node the installed core cannot run: its name and type follow as JSON strings.
const UNSUPPORTED_NODE = "subscription node of a type the installed core cannot run: ";
const JSON_STRING = String.raw`"(?:[^"\\]|\\.)*"`;
const UNSUPPORTED_NODE_PARTS = new RegExp(`^(${JSON_STRING}) has type (${JSON_STRING})$`);

const PREFIXES: [string, MessageKey][] = [
  ["mihomo configuration check failed", "err.configCheck"],
  ["subscription uses a removed relay group", "err.relayGroupRemoved"],
  [UNSUPPORTED_NODE, "err.unsupportedNodeType"],
  ["mihomo HTTP ", "err.controllerRefused"],
  ["not a selector group: ", "err.notSelectable"],
];

/** The message key for a native error text; "err.unknown" when none fits. */
export function errorKey(description: string): MessageKey {
  const text = description.trim();
  if (Object.prototype.hasOwnProperty.call(EXACT, text)) return EXACT[text];
  for (const [prefix, key] of PREFIXES) if (text.startsWith(prefix)) return key;
  return "err.unknown";
}

/** The words a message fills in from the text: the node's name and type of an unsupported node. */
export function errorParams(description: string): Record<string, string> {
  const text = description.trim();
  if (!text.startsWith(UNSUPPORTED_NODE)) return {};
  const parts = UNSUPPORTED_NODE_PARTS.exec(text.slice(UNSUPPORTED_NODE.length));
  if (!parts) return {};
  try {
    return { name: JSON.parse(parts[1]) as string, type: JSON.parse(parts[2]) as string };
  } catch {
    return {};
  }
}

export function describeError(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

/** Every native text the mapping knows, for the tests. */
export const knownErrorTexts = Object.keys(EXACT);
