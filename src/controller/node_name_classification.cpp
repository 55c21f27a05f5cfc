#include "controller/node_name_classification.h"

#include <array>

#include "base/text.h"

namespace omra {

namespace {

constexpr std::array<std::string_view, 14> kHiddenNames = {
    // automatic selection
    "自动选择", "自動選擇", "Auto Select", "Automatic", "Auto", "自動選択", "자동 선택",
    // fallback
    "故障转移", "故障轉移", "Fallback", "フェイルオーバー", "장애 조치",
    // built-in
    "DIRECT", "REJECT"};

constexpr std::array<std::string_view, 20> kInformationalPrefixes = {
    "剩余流量", "距离下次重置", "下次重置", "套餐到期", "过滤掉",                 // Simplified Chinese
    "剩餘流量", "距離下次重置",                                                   // Traditional Chinese
    "Remaining Traffic", "Next Reset", "Reset", "Plan Expires", "Expires",      // English
    "残り通信量", "次回リセット", "プラン期限", "有効期限",                        // Japanese
    "남은 트래픽", "다음 초기화", "플랜 만료", "만료"};                            // Korean

// The first bytes of the prefixes: most names begin with none of them and
// are told apart by one lookup.
constexpr std::array<bool, 256> kInformationalFirstBytes = [] {
  std::array<bool, 256> table{};
  for (const auto prefix : kInformationalPrefixes) table[static_cast<unsigned char>(prefix[0])] = true;
  return table;
}();

// The protocol tags an Xboard panel can put before every name, the
// informational ones included ("[vless]剩余流量：…").
constexpr std::array<std::string_view, 9> kProtocolTags = {"[Hy]",    "[Hy2]",  "[vless]", "[ss]",    "[vmess]",
                                                           "[trojan]", "[tuic]", "[socks]", "[anytls]"};

std::string_view withoutProtocolTag(std::string_view name) {
  if (name.empty() || name[0] != '[') return name;
  for (const auto tag : kProtocolTags) {
    if (name.substr(0, tag.size()) == tag) return name.substr(tag.size());
  }
  return name;
}

bool isInformationalTrimmed(std::string_view name) {
  const std::string_view trimmed = withoutProtocolTag(name);
  if (trimmed.empty() || !kInformationalFirstBytes[static_cast<unsigned char>(trimmed[0])]) return false;
  for (const auto prefix : kInformationalPrefixes) {
    if (trimmed.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace

// Only the start of the name is compared, and no prefix ends in white space,
// so the end of the name need not be trimmed (nor the name copied): this runs
// for every proxy of a subscription.
bool isInformationalProxyChoice(std::string_view name) {
  return isInformationalTrimmed(trimLeadingWhitespaceAndNewlines(name));
}

bool isHiddenProxyChoice(std::string_view name) {
  const std::string trimmed = trimWhitespaceAndNewlines(name);
  for (const auto hidden : kHiddenNames) {
    if (trimmed == hidden) return true;
  }
  return isInformationalTrimmed(trimmed);
}

std::vector<std::string> filteredProxyChoices(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    if (!isHiddenProxyChoice(name)) out.push_back(name);
  }
  return out;
}

}  // namespace omra
