#include "controller/node_name_classification.h"

#include <gtest/gtest.h>

namespace omra {
namespace {

TEST(NodeNameClassification, Informational) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"剩余流量：120.5 GB", true},
      {" Expires 2026-01-01", true},
      {"\n套餐到期：2026-01-01", true},
      {"距離下次重置剩餘：3 天", true},
      {"남은 트래픽 10GB", true},
      {"有効期限 2026", true},
      {"Reset in 3 days", true},
      // What an Xboard panel writes: a count of the lines its filter left
      // out, and with protocol tags on, every name behind its node's tag.
      {"过滤掉3条线路", true},
      {"[vless]剩余流量：99.5 GB", true},
      {"[Hy2]距离下次重置剩余：12 天", true},
      {"[ss]套餐到期：长期有效", true},
      {" [anytls]过滤掉1条线路", true},
      {"[vless]香港 01", false},
      {"[Hy2]HK Reset 01", false},
      {"[mieru]剩余流量：1 GB", false},  // not a tag the panel writes
      {"[vless][vless]套餐到期：2026-01-01", false},  // one tag only
      {"HK Reset 01", false},  // the prefix must be at the start
      {"expires soon", false},
      {"🇭🇰 香港 01", false},
  };
  for (const auto& [name, informational] : cases) EXPECT_EQ(isInformationalProxyChoice(name), informational) << name;
}

TEST(NodeNameClassification, Hidden) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"DIRECT", true},     {"Auto", true},      {" Auto\n", true},     {"自动选择", true},
      {"장애 조치", true},  {"剩余流量 1G", true}, {"direct", false},     {"Auto 1", false},
      {"REJECT-DROP", false}, {"HK 01", false},
      {"[trojan]套餐到期：2026-01-01", true}, {"过滤掉2条线路\n", true}, {"[trojan]Auto", false},
  };
  for (const auto& [name, hidden] : cases) EXPECT_EQ(isHiddenProxyChoice(name), hidden) << name;
}

TEST(NodeNameClassification, FilterKeepsOrderAndRepeats) {
  EXPECT_EQ(filteredProxyChoices({"B", "DIRECT", "A", "Expires 1", "B", "Fallback", "C"}),
            (std::vector<std::string>{"B", "A", "B", "C"}));
}

}  // namespace
}  // namespace omra
