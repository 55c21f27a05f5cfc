#include "config/subscription_normalization.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/error.h"
#include "config/core_reach.h"
#include "config/local_overlay.h"
#include "config/provider_paths.h"
#include "config/removed_group_types.h"
#include "config/routing_policy.h"
#include "config/rule_providers.h"
#include "config/subscription_document.h"
#include "config/subscription_sanitizing.h"
#include "config/yaml_lines.h"
#include "logging/web_log.h"
#include "state/constants.h"

namespace omra {

namespace {

YamlKeySet withAccessKeys(std::initializer_list<const char*> keys) {
  YamlKeySet out = localAccessKeys();
  for (const auto* key : keys) out.emplace(key);
  return out;
}

const YamlKeySet& serverManagedRemovedKeys() {
  static const YamlKeySet keys = withAccessKeys({"mode", "geox-url"});
  return keys;
}

const YamlKeySet& fallbackRemovedKeys() {
  static const YamlKeySet keys = withAccessKeys(
      {"tun", "dns", "sniffer", "geo-auto-update", "geo-update-interval", "geodata-mode", "geodata-loader", "geox-url",
       "rule-providers", "rules", "unified-delay", "tcp-concurrent", "log-level", "mode", "ipv6"});
  return keys;
}

constexpr std::array<std::string_view, 7> kPrimaryGroupCandidates = {
    "歐姆加速", "欧姆加速", "Proxy", "PROXY", "🚀 节点选择", "节点选择", "SELECT"};

// The first document of the subscription, CR LF line ends read as LF ones
// and a leading byte order mark dropped, so every line function sees the
// lines the core sees.
std::string preparedSubscriptionText(std::string_view text) { return firstSubscriptionDocument(text).text; }

// The text a road reads: a view into the subscription, or a text of its own
// where preparing it changed it.
struct PreparedText {
  std::optional<std::string> owned;
  std::string_view view;
  bool crLfLeft = false;  // a CR LF pair is still in it (a CR CR CR LF folds once per reading)
  std::string_view text() const { return owned ? std::string_view(*owned) : view; }
};

// preparedSubscriptionText of a document's text, which firstSubscriptionDocument
// already gave: reading it again changes it only while a CR LF or a byte
// order mark is left (a CR CR LF folds once per reading), so the second
// reading runs only then. A text known to be free of CR LF pairs is not
// searched for one.
PreparedText preparedAgain(std::string_view documentText, bool crLfFree) {
  PreparedText prepared;
  if (documentText.starts_with("\xEF\xBB\xBF") ||
      (!crLfFree && documentText.find("\r\n") != std::string::npos)) {
    prepared.owned = preparedSubscriptionText(documentText);
    prepared.crLfLeft = prepared.owned->find("\r\n") != std::string::npos;
  } else {
    prepared.view = documentText;
  }
  return prepared;
}

PreparedText preparedText(std::string_view input) {
  PreparedText prepared;
  prepared.owned = preparedSubscriptionText(input);
  prepared.crLfLeft = prepared.owned->find("\r\n") != std::string::npos;
  return prepared;
}

// Room the sanitized text keeps for what the roads add to it afterwards (the
// local settings, sections and policy groups), so they go in without moving
// the text to a larger buffer.
constexpr size_t kLocalAdditionsRoom = 64 * 1024;

// `addition` appended to the text, but before its first column-0 document end
// marker when it has one, so local content stays inside the document. Made
// in the text's own buffer.
void insertInsideDocument(std::string& text, std::string_view addition) {
  size_t cut = text.size();
  YamlLineReader reader(text);
  std::string_view line;
  while (reader.next(line)) {
    if (isDocumentEndLine(line)) {
      cut = static_cast<size_t>(line.data() - text.data());
      break;
    }
  }
  text.insert(cut, addition);
}

std::string appendingInsideDocument(std::string_view text, std::string_view addition) {
  std::string out;
  out.reserve(text.size() + addition.size());
  out.assign(text);
  insertInsideDocument(out, addition);
  return out;
}

// Where `needle` is first found in the text from `from` on, or npos. memmem
// skips ahead far faster than a search that stops at every byte equal to the
// needle's first one, which "f" or "g" are all over a subscription.
size_t findText(std::string_view text, std::string_view needle, size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const void* found = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return found == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(found) - text.data());
}

// Every `from` in the text replaced by `to`. The text is edited in place
// while the replacements are few (each moves the rest of the text); many
// are written into a new text in one pass.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  constexpr size_t kInPlaceReplacements = 8;
  std::vector<size_t> found;
  for (size_t pos = findText(text, from); pos != std::string_view::npos; pos = findText(text, from, pos + from.size())) {
    found.push_back(pos);
  }
  if (found.size() <= kInPlaceReplacements) {
    for (auto it = found.rbegin(); it != found.rend(); ++it) text.replace(*it, from.size(), to);
    return;
  }
  std::string out;
  out.reserve(text.size() + found.size() * to.size());
  size_t start = 0;
  for (const size_t pos : found) {
    out.append(text, start, pos - start);
    out.append(to);
    start = pos + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

std::string appendedTunSection(std::string_view text, std::string_view enable) {
  return appendingInsideDocument(text, "\ntun:\n  enable: " + std::string(enable) + "\n" + tunSettingsTail());
}

// Sets tun.enable when the section is not a plain "tun:" block: a header with
// a comment or in another spelling, a one-line flow map, or a scalar (null)
// value.
std::string settingTunEnableOtherwise(std::string_view text, std::string_view enable) {
  const auto lines = splitYamlLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto line = lines[i];
    if (line.empty() || isIndentedLine(line)) continue;
    const auto top = classifyTopLevelLine(line);
    if ((top.kind != TopLevelLineKind::Key && top.kind != TopLevelLineKind::ExplicitKey) || top.key != "tun") continue;
    if (top.kind != TopLevelLineKind::Key) break;
    const auto value = line.substr(top.valueBegin);
    std::vector<std::string> out(lines.begin(), lines.end());
    if (!top.inlineValue) {
      // A block header followed by a comment, or spelled otherwise.
      out[i] = "tun:";
      const auto edited = settingNestedYamlScalar(joinYamlLines(out), "tun", "enable", enable);
      if (edited.foundBlock) return edited.text;
    } else if (const auto map = settingFlowMapScalar(value, "enable", enable)) {
      out[i] = std::string(line.substr(0, top.valueBegin)) + " " + *map;
      return joinYamlLines(out);
    }
    break;
  }
  // Anything else (null, a multi-line flow map) is replaced by a fresh section.
  return appendedTunSection(removeTopLevelYamlBlocks(text, YamlKeySet{"tun"}), enable);
}

}  // namespace

std::vector<std::string> missingServerManagedProfileFeatures(std::string_view text) {
  static const std::vector<std::string_view> kKeys = {"tun", "sniffer", "dns", "rule-providers", "rules",
                                                       "geo-auto-update"};
  const std::vector<bool> present = topLevelYamlKeysExist(kKeys, text);
  std::vector<std::string> missing;
  for (size_t i = 0; i + 1 < kKeys.size(); ++i) {
    if (!present[i]) missing.emplace_back(kKeys[i]);
  }
  if (findText(text, "format: mrs") == std::string_view::npos) missing.emplace_back("mrs");
  if (!present.back()) missing.emplace_back("geo-auto-update");
  return missing;
}

bool isServerManagedMihomo2026Config(std::string_view text) {
  return missingServerManagedProfileFeatures(text).empty();
}

std::optional<std::string> primaryProxyGroupName(std::string_view text, std::string_view lastSelectedProxyGroup) {
  const auto groups = proxyGroupNames(text);
  if (groups.empty()) return std::nullopt;
  const auto has = [&](std::string_view name) { return std::find(groups.begin(), groups.end(), name) != groups.end(); };
  const auto last = trimYamlWhitespaceAndNewlines(lastSelectedProxyGroup);
  if (last != selectorGroup && has(last)) return std::string(last);
  for (const auto candidate : kPrimaryGroupCandidates) {
    if (has(candidate)) return std::string(candidate);
  }
  return groups.front();
}

namespace {

// The server-managed road from the prepared subscription text. The
// sanitizing writes the one text of the subscription's size; every later
// step edits it in place.
std::string serverManagedRoad(const PreparedText& prepared, bool tun, std::string_view mode,
                              std::string_view controllerSecret) {
  // The removal after the sanitizing, made in the same pass: its sections
  // hold no proxies and no groups, so the sanitizing reads the same names.
  std::string text = sanitizedSubscriptionYaml(prepared.text(), {.proxyCompatibility = true,
                                                                  .removedSections = &serverManagedRemovedKeys(),
                                                                  .spare = kLocalAdditionsRoom});
  replaceAll(text, "geo-auto-update: true", "geo-auto-update: false");
  localizeRuleProvidersInPlace(text);
  pinProviderPathsInPlace(text);
  removeDnsListenInPlace(text);
  const std::string_view enable = tun ? "true" : "false";
  const bool tunBlock = setNestedYamlScalarInPlace(text, "tun", "enable", enable);
  if (!tunBlock) {
    text = topLevelYamlKeyExists("tun", text) ? settingTunEnableOtherwise(text, enable)
                                              : appendedTunSection(text, enable);
  }
  appendTopLevelYamlOverlayInPlace(text, serverManagedOverlay(mode, controllerSecret));
  ensureLocalSettingsHold(text, controllerSecret, mode);
  ensureCoreStaysLocal(text);
  return text;
}

// The local-fallback road from the prepared subscription text.
std::string fallbackRoad(const PreparedText& prepared, bool tun, std::string_view mode,
                         std::string_view lastSelectedProxyGroup, std::string_view controllerSecret) {
  const std::string_view input = prepared.text();
  const std::string primary = primaryProxyGroupName(input, lastSelectedProxyGroup).value_or("DIRECT");
  // The removal before the sanitizing, made in the same pass; a CR LF pair
  // reads as two line ends to the removal, so such a text takes two.
  std::string text = prepared.crLfLeft
                         ? sanitizeSubscriptionYaml(removeTopLevelYamlBlocks(input, fallbackRemovedKeys()))
                         : sanitizedSubscriptionYaml(input, {.removedSections = &fallbackRemovedKeys(),
                                                             .spare = kLocalAdditionsRoom});
  pinProviderPathsInPlace(text);
  auto policy = appendRoutingPolicyGroupsTo(std::move(text), primary);
  text = std::move(policy.text);
  std::string local = "\n";
  local += fallbackLocalSettings(mode, controllerSecret);
  local += ruleProvidersBlock();
  local += dnsSnifferTunTemplate(tun);
  local += routingRulesBlock(policy);
  insertInsideDocument(text, local);
  ensureLocalSettingsHold(text, controllerSecret, mode);
  ensureCoreStaysLocal(text);
  return text;
}

}  // namespace

std::string normalizedServerManagedConfigText(std::string_view input, bool tun, std::string_view mode,
                                              std::string_view controllerSecret) {
  return serverManagedRoad(preparedText(input), tun, mode, controllerSecret);
}

std::string fallbackNormalizedConfigText(std::string_view input, bool tun, std::string_view mode,
                                         std::string_view lastSelectedProxyGroup, std::string_view controllerSecret) {
  return fallbackRoad(preparedText(input), tun, mode, lastSelectedProxyGroup, controllerSecret);
}

namespace {

std::string normalizedDocumentText(const SubscriptionDocumentView& document, bool tun, const std::string& mode,
                                   const NormalizationSettings& settings, WebLog& log) {
  if (document.droppedLines > 0) {
    log.log("native.config.documentEnd.dropped: " + std::to_string(document.droppedLines) + " lines after line " +
            std::to_string(document.endLine));
  }
  const std::string_view text = document.text();
  refuseRemovedGroupTypes(text);
  const auto missing = missingServerManagedProfileFeatures(text);
  if (missing.empty()) {
    log.log("native.config.source: xboard-mihomo2026");
    return serverManagedRoad(preparedAgain(text, document.isView()), tun, mode, settings.controllerSecret);
  }
  std::string joined;
  for (const auto& word : missing) {
    if (!joined.empty()) joined += ',';
    joined += word;
  }
  log.log("native.config.profileProbe.missing: " + joined);
  log.log("native.config.source: local-fallback");
  return fallbackRoad(preparedAgain(text, document.isView()), tun, mode, settings.lastSelectedProxyGroup,
                      settings.controllerSecret);
}

}  // namespace

std::string normalizedConfigText(std::string_view input, bool tun, const std::optional<std::string>& modeOverride,
                                 const NormalizationSettings& settings, WebLog& log) {
  const std::string& mode = modeOverride ? *modeOverride : settings.mode;
  try {
    return normalizedDocumentText(firstSubscriptionDocumentView(input), tun, mode, settings, log);
  } catch (const Error& e) {
    log.log("native.config.refused: " + e.description());
    throw;
  }
}

}  // namespace omra
