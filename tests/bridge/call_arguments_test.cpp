/*
 * Table tests for two argument helpers. boolArg reads a loose on/off value, and
 * safeBridgeCallDescription renders a bridge call for the log with any argument that may hold a
 * secret replaced by a bracketed tag.
 */
#include "bridge/call_arguments.h"

#include <gtest/gtest.h>

namespace omra {
namespace {

TEST(BoolArg, FollowsTheFirstRuleThatApplies) {
  // Booleans are taken as they are. In an object, the first key holding a boolean decides, so
  // openAtLogin false outranks autoLaunch true and a non-boolean enabled is skipped. Strings match
  // words such as yes, on, 1 and true in any case, plus two Chinese words. Numbers, null and
  // arrays give false.
  const std::pair<Json, bool> cases[] = {
      {true, true},
      {false, false},
      {Json{{"enabled", true}}, true},
      {Json{{"enabled", "yes"}}, false},  // strings inside a dictionary are not read
      {Json{{"openAtLogin", false}, {"autoLaunch", true}}, false},
      {Json{{"enabled", 1}, {"autoLaunch", true}}, true},
      {Json::object(), false},
      {"YES", true},
      {"on", true},
      {"1", true},
      {"True", true},
      {"开启", true},
      {"启用", true},
      {"off", false},
      {"", false},
      {1, false},
      {nullptr, false},
      {Json::array({true}), false},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(boolArg(value), expected) << value.dump();
}

TEST(SafeBridgeCallDescription, HidesArgumentsThatMayCarrySecrets) {
  // Each case pairs a call with the exact log line it must produce.
  const struct {
    std::string name;
    Json args;
    std::string expected;
  } cases[] = {
      {"httpRequest", Json::array({{{"target", "API"}, {"path", "/api/v1/user/info?token=abc"}, {"method", "post"}}}),
       "httpRequest POST [api]/api/v1/user/info"},
      {"httpRequest", Json::array({{{"target", "api"}, {"path", "/other"}}}), "httpRequest GET [invalid-url]"},
      {"httpRequest", Json::array({"not an object"}), "httpRequest GET [invalid-url]"},
      {"updateConfig", Json::array({"https://panel.example/s/abc"}), "updateConfig [subscription]"},
      {"writeConfig", Json::array({Json{{"a", 1}}}), "writeConfig"},
      {"secureSet", Json::array({{{"key", "token"}, {"value", "t0ken"}}}), "secureSet [credential]"},
      {"secureGet", Json::array({"token"}), "secureGet [credential]"},
      {"clipboardWrite", Json::array({"text"}), "clipboardWrite [clipboard]"},
      {"getConfig", Json::array(), "getConfig"},
  };
  // For httpRequest, the method is upper-cased, the target is lower-cased and the query is
  // dropped, while a path or argument it does not accept logs as GET [invalid-url]. The
  // subscription, credential and clipboard calls log a tag instead of their arguments, and other
  // calls log by name alone.
  for (const auto& c : cases) EXPECT_EQ(safeBridgeCallDescription(c.name, c.args), c.expected) << c.name;
}

}  // namespace
}  // namespace omra
