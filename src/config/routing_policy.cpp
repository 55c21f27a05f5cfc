/*
 * Gives a subscription without its own routing five service select groups and a rule list pointing
 * at them. scanGroups reads the text once and keeps several things: the line views, the distinct
 * group names, and the place and item indentation of the first proxy-groups section.
 * planRoutingPolicyGroups turns the scan and the primary group into groups whose names collide
 * with none present. The append functions then splice those lines into an LF-joined copy or into
 * the caller's own buffer. routingRulesBlock writes the rules from the returned targets.
 */
#include "config/routing_policy.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "base/memory.h"
#include "config/config_entries.h"
#include "config/yaml_lines.h"

namespace omra {

namespace {

// Compared exactly against the subscription's group names. The first entry present becomes the
// auto-selection choice, so array order is the preference.
constexpr std::array<std::string_view, 7> kAutoSelectionGroups = {
    "自动选择", "自動選擇", "Auto Select", "Automatic", "Auto", "自動選択", "자동 선택"};
// Searched the same way to find the failover choice offered in the added groups.
constexpr std::array<std::string_view, 5> kFailoverGroups = {"故障转移", "故障轉移", "Fallback",
                                                             "フェイルオーバー", "장애 조치"};

// A column-0 "proxy-groups:" line, in any spelling, without an inline value.
bool isProxyGroupsHeader(std::string_view line) {
  // Column 0 only: an indented proxy-groups key belongs to another mapping. A key with an inline
  // value, such as [], is not a block section to add to.
  if (line.empty() || isIndentedLine(line)) return false;
  const auto top = classifyTopLevelLine(line);
  return top.kind == TopLevelLineKind::Key && top.key == "proxy-groups" && !top.inlineValue;
}

// Column-0 content that ends the proxy-groups section: anything but a blank
// line, a comment or an item of a sequence written at column 0.
bool endsProxyGroupsSection(std::string_view line) {
  switch (classifyTopLevelLine(line).kind) {
    case TopLevelLineKind::Indented:
    case TopLevelLineKind::Blank:
    case TopLevelLineKind::Comment:
    // A column-0 sequence item still belongs to the section, since YAML allows a block sequence at
    // its key's own indentation.
    case TopLevelLineKind::SequenceItem:
      return false;
    default:
      return true;
  }
}

bool isBlankOrComment(std::string_view line) {
  const auto trimmed = trimYamlWhitespaceAndNewlines(line);
  return trimmed.empty() || trimmed[0] == '#';
}

// Walks the candidates in their own order, not the groups', so the result is the most preferred
// name present.
std::optional<std::string> firstExisting(const auto& candidates, const std::vector<std::string>& groups) {
  for (const auto candidate : candidates) {
    if (std::find(groups.begin(), groups.end(), candidate) != groups.end()) return std::string(candidate);
  }
  return std::nullopt;
}

// Drops absent choices and later duplicates, keeping first-seen order. Example: fallback none,
// auto "Auto", main "Auto", direct "DIRECT" gives "Auto", "DIRECT".
std::vector<std::string> uniqueChoices(std::initializer_list<std::optional<std::string>> choices) {
  std::vector<std::string> out;
  for (const auto& choice : choices) {
    if (!choice) continue;
    if (std::find(out.begin(), out.end(), *choice) == out.end()) out.push_back(*choice);
  }
  return out;
}

void appendPolicyGroup(std::vector<std::string>& lines, const std::string& indent, const std::string& name,
                       const std::vector<std::string>& choices) {
  lines.push_back(indent + "- name: " + yamlDoubleQuotedScalar(name));
  // Entry keys sit two spaces past the dash, lining up with name:, and the proxy items sit two
  // spaces further in.
  lines.push_back(indent + "  type: select");
  lines.push_back(indent + "  proxies:");
  for (const auto& choice : choices) lines.push_back(indent + "    - " + yamlDoubleQuotedScalar(choice));
}

}  // namespace

namespace {

// The lines of a text (as splitConfigLines gives them), its group names
// (proxyGroupNames), and where its first proxy-groups section is, read in
// one pass: each line while it is still in the caches.
struct GroupScan {
  std::vector<std::string_view> lines;
  std::vector<std::string> groups;
  bool lineFeedsOnly = true;       // every line break is a single LF
  std::optional<size_t> header;    // the first "proxy-groups:" header line
  size_t sectionEnd = 0;           // the line that ends its section, or lines.size()
  size_t insertAt = 0;             // after its last entry line (blank lines and notes excluded)
  std::optional<std::string_view> itemIndent;  // of its first sequence item
};

GroupScan scanGroups(std::string_view text) {
  GroupScan scan;
  // Reserves about one line view per 48 bytes of text; a text with shorter lines only reallocates.
  scan.lines.reserve(text.size() / 48 + 1);
  adviseHugePages(scan.lines.data(), scan.lines.capacity() * sizeof(std::string_view));
  // Called for each complete piece. Only groups with a non-empty name count, and each name is kept
  // once, at its first position.
  const ConfigPieceFn onPiece = [&](ConfigPiece piece, std::span<const std::string_view> entry) {
    if (piece != ConfigPiece::Group) return;
    auto name = entryName(entry);
    if (!name || name->empty()) return;
    if (std::find(scan.groups.begin(), scan.groups.end(), *name) == scan.groups.end()) {
      scan.groups.push_back(std::move(*name));
    }
  };
  ConfigPieceReader pieces;
  YamlLineReader reader(text, true);
  std::string_view line;
  bool inSection = false;
  while (reader.next(line)) {
    const size_t i = scan.lines.size();
    scan.lines.push_back(line);
    // The reader gets the whole vector after each new line. finish below flushes the entry still
    // open when the text ends.
    pieces.feed(scan.lines, onPiece);
    // Only the first proxy-groups header counts; until it appears, no section state is kept, and
    // later headers are ordinary lines.
    if (!scan.header) {
      if (isProxyGroupsHeader(line)) {
        scan.header = i;
        // An empty section still gets an insertion point, directly after its header.
        scan.insertAt = i + 1;
        inSection = true;
      }
      continue;
    }
    if (!inSection) continue;
    // The first column-0 key after the header closes the section for good; later lines are only
    // collected.
    if (endsProxyGroupsSection(line)) {
      scan.sectionEnd = i;
      inSection = false;
      continue;
    }
    // The first item line of the section sets the indent of the added entries; nested items come
    // later and cannot win.
    if (!scan.itemIndent && trimYamlWhitespaceAndNewlines(line).starts_with('-')) {
      scan.itemIndent = leadingIndentation(line);
    }
    // Blank lines and comments don't move the insertion point, so the separation before the next
    // key stays after the added groups.
    if (!isBlankOrComment(line)) scan.insertAt = i + 1;
  }
  pieces.finish(scan.lines, onPiece);
  // A section that runs to the end of the text ends at lines.size().
  if (inSection) scan.sectionEnd = scan.lines.size();
  scan.lineFeedsOnly = reader.breaksAreLineFeeds();
  return scan;
}

}  // namespace

std::vector<std::string> proxyGroupNames(std::string_view text) { return scanGroups(text).groups; }

std::string uniqueProxyGroupName(std::string_view base, std::set<std::string>& existing) {
  std::string candidate(base);
  // Numbering starts at 2. Example: base OM-AI with OM-AI and OM-AI-2 taken gives OM-AI-3, which
  // is then marked taken.
  for (int n = 2; existing.count(candidate) != 0; ++n) candidate = std::string(base) + "-" + std::to_string(n);
  existing.insert(candidate);
  return candidate;
}

namespace {

// What appendRoutingPolicyGroups adds and where: the lines go before
// lines[insertAt] (or after the last line when insertAt is lines.size());
// no lines when nothing is added.
struct PolicyPlan {
  RoutingPolicy policy;  // without its text
  std::vector<std::string> added;
  size_t insertAt = 0;
};

PolicyPlan planRoutingPolicyGroups(const GroupScan& scan, std::string_view primaryGroup) {
  const std::string primary(primaryGroup);
  PolicyPlan plan;
  // text is left empty, and all six targets start as the primary group.
  plan.policy = {{}, primary, primary, primary, primary, primary, primary};
  // With primary DIRECT or no proxy-groups section, nothing is added and every rule target stays
  // the primary.
  if (primary == "DIRECT" || !scan.header) return plan;

  const auto& groups = scan.groups;
  // taken grows with each chosen name, so the five added names can't collide with each other
  // either.
  std::set<std::string> taken(groups.begin(), groups.end());
  RoutingPolicy& policy = plan.policy;
  policy.ai = uniqueProxyGroupName("OM-AI", taken);
  policy.google = uniqueProxyGroupName("OM-Google", taken);
  policy.apple = uniqueProxyGroupName("OM-Apple", taken);
  policy.microsoft = uniqueProxyGroupName("OM-Microsoft", taken);
  policy.streaming = uniqueProxyGroupName("OM-Streaming", taken);

  // A section without any item line gets entries indented by two spaces.
  const std::string indent(scan.itemIndent.value_or("  "));
  const auto autoGroup = firstExisting(kAutoSelectionGroups, groups);
  const auto fallback = firstExisting(kFailoverGroups, groups);
  const std::optional<std::string> direct = "DIRECT";
  const std::optional<std::string> main = primary;
  auto& added = plan.added;
  // Choice order is each group's preference, and a select group starts on its first choice: AI
  // leads with failover, Apple and Microsoft with DIRECT, and Google and Streaming with the
  // primary.
  appendPolicyGroup(added, indent, policy.ai, uniqueChoices({fallback, autoGroup, main, direct}));
  appendPolicyGroup(added, indent, policy.google, uniqueChoices({main, autoGroup, fallback, direct}));
  appendPolicyGroup(added, indent, policy.apple, uniqueChoices({direct, main, autoGroup, fallback}));
  appendPolicyGroup(added, indent, policy.microsoft, uniqueChoices({direct, main, autoGroup, fallback}));
  appendPolicyGroup(added, indent, policy.streaming, uniqueChoices({main, autoGroup, fallback, direct}));

  // After the section's last entry line, so blank lines and notes that
  // separate it from the next top-level key stay where they are.
  plan.insertAt = scan.insertAt;
  return plan;
}

// The lines joined with LF, the plan's lines among them.
std::string joinedWithPlan(const std::vector<std::string_view>& lines, const PolicyPlan& plan, size_t size) {
  // The text size plus each added line and one break is at least the joined length, since lines
  // lose their breaks and each gets one LF back.
  for (const auto& line : plan.added) size += line.size() + 1;
  std::string out;
  out.reserve(size);
  bool first = true;
  auto emit = [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out += line;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    // Added lines go before lines[insertAt], so they directly follow the section's last entry
    // line.
    if (i == plan.insertAt) {
      for (const auto& line : plan.added) emit(line);
    }
    emit(lines[i]);
  }
  // insertAt equals lines.size() when the section's last entry is the text's last line; the loop
  // never reaches that index, so the lines are appended here.
  if (plan.insertAt == lines.size()) {
    for (const auto& line : plan.added) emit(line);
  }
  return out;
}

}  // namespace

RoutingPolicy appendRoutingPolicyGroups(std::string_view text, std::string_view primaryGroup) {
  const auto scan = scanGroups(text);
  const auto& lines = scan.lines;
  auto plan = planRoutingPolicyGroups(scan, primaryGroup);
  // With nothing added, the text is returned byte for byte; otherwise it is rebuilt with LF
  // breaks.
  plan.policy.text = plan.added.empty() ? std::string(text) : joinedWithPlan(lines, plan, text.size());
  return std::move(plan.policy);
}

RoutingPolicy appendRoutingPolicyGroupsTo(std::string text, std::string_view primaryGroup) {
  const auto scan = scanGroups(text);
  const auto& lines = scan.lines;
  auto plan = planRoutingPolicyGroups(scan, primaryGroup);
  if (plan.added.empty()) {
    plan.policy.text = std::move(text);
  } else if (scan.lineFeedsOnly) {
    std::string block;
    for (const auto& line : plan.added) block.append(line).append("\n");
    size_t at = text.size();
    if (plan.insertAt < lines.size()) {
      // The view points into text, so this is the byte where lines[insertAt] starts; the block,
      // each line with its LF, goes in front of it.
      at = static_cast<size_t>(lines[plan.insertAt].data() - text.data());
    } else {
      // The last line may have no break after it, so the block moves its final LF to the front
      // instead.
      block.pop_back();  // after the last line: "\n" + the lines
      block.insert(block.begin(), '\n');
    }
    // The scan's line views point into text and are not read after this insert, which may
    // reallocate the buffer.
    text.insert(at, block);
    plan.policy.text = std::move(text);
  } else {
    plan.policy.text = joinedWithPlan(lines, plan, text.size());
  }
  return std::move(plan.policy);
}

std::string routingRulesBlock(const RoutingPolicy& policy) {
  std::vector<std::string> rules;
  // Exactly 60 rules follow: 5 for private and ads, 19 for AI, 5 for Google, 2 for github, 9
  // streaming, 5 Apple, 5 Microsoft, 3 for cn, 5 ASNs, and the final 2.
  rules.reserve(60);
  auto add = [&](std::string_view type, std::string_view value, std::string_view target) {
    rules.push_back(std::string(type) + "," + std::string(value) + "," + std::string(target));
  };
  // Rules match first to last, so private and ad traffic are settled before any service rule.
  add("RULE-SET", "private", "DIRECT");
  add("GEOSITE", "private", "DIRECT");
  rules.emplace_back("GEOIP,private,DIRECT,no-resolve");
  add("RULE-SET", "ads", "REJECT");
  add("GEOSITE", "category-ads-all", "REJECT");
  for (const auto set : {"ai-global", "openai", "claude", "gemini", "grok", "perplexity", "cursor", "copilot",
                         "deepseek", "ai-extra"}) {
    add("RULE-SET", set, policy.ai);
  }
  for (const auto site : {"openai", "anthropic", "google-gemini", "xai", "perplexity", "cursor", "github-copilot",
                          "deepseek", "category-ai-!cn"}) {
    add("GEOSITE", site, policy.ai);
  }
  add("RULE-SET", "google", policy.google);
  for (const auto site : {"google", "google-play", "googlefcm", "google-gemini"}) add("GEOSITE", site, policy.google);
  // The github rule set and site both go to the Microsoft group.
  add("RULE-SET", "github", policy.microsoft);
  add("GEOSITE", "github", policy.microsoft);
  for (const auto site :
       {"youtube", "netflix", "disney", "spotify", "hbo", "amazon", "primevideo", "tiktok", "bahamut"}) {
    add("GEOSITE", site, policy.streaming);
  }
  // These cn exceptions come before the Apple and Microsoft rules so that they match first and go
  // DIRECT.
  add("GEOSITE", "apple-cn", "DIRECT");
  add("RULE-SET", "apple", policy.apple);
  for (const auto site : {"icloud", "apple-music", "apple"}) add("GEOSITE", site, policy.apple);
  add("GEOSITE", "microsoft@cn", "DIRECT");
  add("RULE-SET", "microsoft", policy.microsoft);
  for (const auto site : {"onedrive", "azure", "microsoft"}) add("GEOSITE", site, policy.microsoft);
  add("RULE-SET", "cn", "DIRECT");
  add("GEOSITE", "cn", "DIRECT");
  rules.emplace_back("GEOIP,CN,DIRECT,no-resolve");
  for (const auto asn : {"4134", "4837", "9808", "45090", "45102"}) {
    // These five IP-ASN rules go DIRECT with no-resolve, so they match only destinations that are
    // already IP addresses.
    rules.push_back(std::string("IP-ASN,") + asn + ",DIRECT,no-resolve");
  }
  add("GEOSITE", "geolocation-!cn", policy.primary);
  // MATCH is last and takes everything no earlier rule matched, sending it to the primary target.
  rules.push_back("MATCH," + policy.primary);

  std::string out = "rules:\n";
  for (const auto& rule : rules) {
    out += "  - ";
    // Each whole rule becomes one double-quoted item, two spaces under rules:, and the block ends
    // with a line end.
    out += yamlDoubleQuotedScalar(rule);
    out += '\n';
  }
  return out;
}

}  // namespace omra
