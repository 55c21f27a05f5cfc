#include "ruledata/rule_data_resources.h"

namespace omra {

namespace {

constexpr const char* kReleaseBase = "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest";
constexpr const char* kRuleSetBase = "https://raw.githubusercontent.com/MetaCubeX/meta-rules-dat/meta/geo/geosite";

}  // namespace

const std::vector<std::string>& ruleSetNames() {
  static const std::vector<std::string> names = {
      "private", "cn",     "category-ads-all", "category-ai-!cn", "openai",    "anthropic",
      "google-gemini", "xai", "perplexity",     "cursor",          "github-copilot", "deepseek",
      "google",  "apple",  "microsoft",        "github",
  };
  return names;
}

std::vector<RuleDataResource> ruleDataResources(const std::filesystem::path& dataDirectory) {
  std::vector<RuleDataResource> resources = {
      {"GeoIP.dat", std::string(kReleaseBase) + "/geoip.dat", dataDirectory / "GeoIP.dat", 100000, false},
      {"GeoSite.dat", std::string(kReleaseBase) + "/geosite.dat", dataDirectory / "GeoSite.dat", 100000, false},
      {"ASN.mmdb", std::string(kReleaseBase) + "/GeoLite2-ASN.mmdb", dataDirectory / "ASN.mmdb", 1000000, false},
  };
  for (const auto& name : ruleSetNames()) {
    resources.push_back({name + ".mrs", std::string(kRuleSetBase) + "/" + name + ".mrs",
                         dataDirectory / "ruleset" / (name + ".mrs"), 32, true});
  }
  return resources;
}

}  // namespace omra
