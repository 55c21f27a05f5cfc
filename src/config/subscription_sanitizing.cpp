#include "config/subscription_sanitizing.h"

#include <optional>

#include "config/config_entries.h"
#include "config/yaml_lines.h"
#include "controller/node_name_classification.h"

namespace omra {

namespace {

constexpr std::string_view kBuiltInTargets[] = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"};

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || (c >= 0x0A && c <= 0x0D); }

// Position just after the "[" of the first match of "proxies:\s*\[", or none.
std::optional<size_t> inlineProxiesListStart(std::string_view text) {
  for (size_t p = text.find("proxies:"); p != std::string_view::npos; p = text.find("proxies:", p + 1)) {
    size_t i = p + 8;
    while (i < text.size() && isSpaceByte(text[i])) ++i;
    if (i < text.size() && text[i] == '[') return i + 1;
  }
  return std::nullopt;
}

// The trimmed text matches "^proxies:\s*\[".
bool isInlineProxiesList(std::string_view trimmed) {
  if (!trimmed.starts_with("proxies:")) return false;
  size_t i = 8;
  while (i < trimmed.size() && isSpaceByte(trimmed[i])) ++i;
  return i < trimmed.size() && trimmed[i] == '[';
}

void appendLine(std::string& out, bool& first, std::string_view line) {
  if (!first) out += '\n';
  first = false;
  out += line;
}

// ASCII lower-casing is enough: no other character lower-cases into a run of
// ASCII letters that the tests below look for.
std::string lowercasedForMatching(std::string_view line) {
  std::string out(line);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Declared names, and the names of the informational flow proxies that
// sanitizing drops.
struct NameScan {
  ProxyNameSet declared;
  ProxyNameSet informational;
};

NameScan scanNames(std::string_view text) {
  NameScan scan;
  for (const auto target : kBuiltInTargets) scan.declared.emplace(target);
  ConfigSection section;
  for (const auto line : splitConfigLines(text)) {
    section.advance(line);
    const bool proxies = section.is("proxies");
    if (!proxies && !section.is("proxy-groups")) continue;
    const auto trimmed = trimYamlWhitespaceAndNewlines(line);
    std::optional<std::string> name;
    if (isFlowEntry(trimmed)) {
      name = flowEntryName(line);
      if (name && proxies && isInformationalProxyChoice(*name)) scan.informational.insert(*name);
    } else {
      name = blockEntryName(trimmed);
    }
    if (name && !name->empty()) scan.declared.insert(std::move(*name));
  }
  return scan;
}

}  // namespace

ProxyNameSet declaredProxyAndGroupNames(std::string_view text) { return scanNames(text).declared; }

std::string filterFlowProxyList(std::string_view line, const ProxyNameSet& validChoices) {
  const auto start = inlineProxiesListStart(line);
  if (!start) return std::string(line);
  const size_t close = line.find(']', *start);
  if (close == std::string_view::npos) return std::string(line);
  std::string out(line.substr(0, *start));
  bool first = true;
  for (const auto& item : splitFlowList(line.substr(*start, close - *start))) {
    auto name = yamlScalarValue(item, false);
    if (validChoices.count(name) == 0) continue;
    if (!first) out += ", ";
    first = false;
    out += yamlDoubleQuotedScalar(name);
  }
  out.append(line.substr(close));
  return out;
}

std::string normalizeFlowProxyLine(std::string_view line) {
  const auto lower = lowercasedForMatching(line);
  const bool reality = lower.find("type: vless") != std::string::npos && lower.find("tls: true") != std::string::npos &&
                       lower.find("reality-opts:") != std::string::npos;
  const bool anytls = lower.find("type: anytls") != std::string::npos;
  if ((!reality && !anytls) || lower.find("client-fingerprint:") != std::string::npos) return std::string(line);
  const size_t brace = line.rfind('}');
  if (brace == std::string_view::npos) return std::string(line);
  const auto before = line.substr(0, brace);
  const size_t lastContent = before.find_last_not_of(" \t");
  const bool endsWithComma = lastContent != std::string_view::npos && before[lastContent] == ',';
  std::string out(before);
  out += endsWithComma ? " client-fingerprint: chrome, " : ", client-fingerprint: chrome ";
  out.append(line.substr(brace));
  return out;
}

std::string normalizeSubscriptionProxyCompatibility(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool first = true;
  ConfigSection section;
  for (const auto line : splitConfigLines(text)) {
    section.advance(line);
    if (section.is("proxies") && isFlowEntry(trimYamlWhitespaceAndNewlines(line))) {
      appendLine(out, first, normalizeFlowProxyLine(line));
    } else {
      appendLine(out, first, line);
    }
  }
  return out;
}

std::string sanitizeSubscriptionYaml(std::string_view text) {
  auto scan = scanNames(text);
  // Dropped pseudo-nodes must not stay behind in group lists.
  for (const auto& name : scan.informational) scan.declared.erase(name);
  const ProxyNameSet& valid = scan.declared;

  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool first = true;
  ConfigSection section;
  std::optional<int> listIndent;  // of the "proxies:" line of the block list being filtered
  for (const auto line : splitConfigLines(text)) {
    if (section.advance(line)) {
      listIndent.reset();
      appendLine(out, first, line);
      continue;
    }
    const auto trimmed = trimYamlWhitespaceAndNewlines(line);
    if (section.is("proxies")) {
      if (isFlowEntry(trimmed)) {
        const auto name = flowEntryName(line);
        if (name && isInformationalProxyChoice(*name)) continue;
        appendLine(out, first, normalizeFlowProxyLine(line));
      } else {
        appendLine(out, first, line);
      }
      continue;
    }
    if (!section.is("proxy-groups")) {
      appendLine(out, first, line);
      continue;
    }
    if (isFlowEntry(trimmed)) {
      appendLine(out, first, filterFlowProxyList(line, valid));
      continue;
    }
    const int width = yamlIndentWidth(line);
    if (isInlineProxiesList(trimmed)) {
      appendLine(out, first, filterFlowProxyList(line, valid));
      listIndent.reset();
    } else if (trimmed == "proxies:") {
      listIndent = width;
      appendLine(out, first, line);
    } else if (listIndent) {
      const bool item = trimmed.starts_with("- ");
      // Items may sit at the indentation of "proxies:" itself (compact lists).
      if (!trimmed.empty() && (width < *listIndent || (width == *listIndent && !item))) {
        listIndent.reset();
        appendLine(out, first, line);
      } else if (item && valid.count(yamlScalarValue(trimmed.substr(2))) == 0) {
        continue;
      } else {
        appendLine(out, first, line);
      }
    } else {
      appendLine(out, first, line);
    }
  }
  return out;
}

}  // namespace omra
