// Generated subscriptions in the shapes real panels emit: each one must
// normalize into one YAML document the core accepts, with the input's real
// nodes, the group members the user expects, and the local settings.
// OMRA_PROPERTY_SEEDS and OMRA_PROPERTY_FIRST_SEED change the seeds run
// (scripts/property-seeds runs many).
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "config/local_overlay.h"
#include "config/subscription_normalization.h"
#include "core_reader.h"
#include "subscription_generator.h"
#include "support/memory_log.h"

namespace omra {
namespace {

constexpr std::string_view kSecret = "5f4328bf0889f75927b71e24ca61c162";

// An unset or empty variable gives the fallback. Otherwise strtoull reads the leading decimal
// digits, so a non-numeric value gives 0; for the seed count that means no seeds run.
uint64_t environmentNumber(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0' ? fallback : std::strtoull(value, nullptr, 10);
}

// Scalar text of each item; a missing or non-sequence node gives an empty list.
std::vector<std::string> scalars(const YAML::Node& list) {
  std::vector<std::string> out;
  if (list && list.IsSequence()) {
    for (const auto& item : list) out.push_back(item.Scalar());
  }
  return out;
}

// Names the core resolves itself, so a group may list them without declaring them.
bool isBuiltIn(const std::string& name) {
  return name == "DIRECT" || name == "REJECT" || name == "REJECT-DROP" || name == "PASS" || name == "COMPATIBLE";
}

// Every problem of one normalized subscription; empty when it holds.
std::string problemsOf(const test::GeneratedSubscription& input, const test::CoreReader& core) {
  test::MemoryLog log;
  std::string out;
  try {
    // Always the probe's road with tun off and rule mode. The third setting is the secret the
    // core's parsed config must match below.
    out = normalizedConfigText(input.text, false, std::nullopt, {"rule", "", std::string(kSecret)}, log);
  } catch (const std::exception& e) {
    return std::string("normalization refused it: ") + e.what();
  }
  if (out.find('\r') != std::string::npos) return "a carriage return survived";

  std::vector<YAML::Node> documents;
  try {
    // LoadAll is used instead of Load so that a surviving second document is counted, not silently
    // ignored.
    documents = YAML::LoadAll(out);
  } catch (const YAML::Exception& e) {
    return std::string("not YAML: ") + e.what();
  }
  if (documents.size() != 1) return std::to_string(documents.size()) + " documents";
  const YAML::Node root = documents.front();

  const auto load = core.read(out);
  if (!load.config) return "the core refuses it:\n" + test::CoreReader::problems(load);
  const auto& config = *load.config;

  std::set<std::string> nodes;
  for (const auto& proxy : config.proxies) nodes.insert(proxy.name);
  // Set equality: any missing or extra proxy fails.
  if (nodes != input.realNodes) return "the declared nodes are not the input's real nodes";

  std::map<std::string, std::vector<std::string>> members;
  std::set<std::string> groupNames;
  for (const auto& group : config.groups) groupNames.insert(group.name);
  // Each group needs proxies or use. Every proxies member must be a declared node, a group the
  // core loaded, or a built-in name.
  for (const auto& group : root["proxy-groups"]) {
    const auto name = group["name"].Scalar();
    members[name] = scalars(group["proxies"]);
    if (members[name].empty() && scalars(group["use"]).empty()) return "group \"" + name + "\" is empty";
    for (const auto& member : members[name]) {
      if (!nodes.count(member) && !groupNames.count(member) && !isBuiltIn(member)) {
        return "group \"" + name + "\" names \"" + member + "\"";
      }
    }
  }
  // Every group the generator declared must survive with exactly the members it expects, in order.
  for (const auto& group : input.groups) {
    const auto found = members.find(group.name);
    if (found == members.end()) return "group \"" + group.name + "\" is gone";
    if (found->second != group.expectedMembers) return "group \"" + group.name + "\" does not keep its members";
  }

  // The local settings, and no other key that opens the core to others.
  if (config.port != 34210 || config.socksPort != 34211 || config.mixedPort != 0 || config.allowLan ||
      config.bindAddress != "127.0.0.1" || config.externalController != "127.0.0.1:34212" ||
      config.secret != kSecret) {
    return "the local settings do not hold";
  }
  // Keys the overlay writes are allowed; any other local-access key at the top level means the
  // subscription's own value got through.
  const auto written = localListenerEntries(kSecret);
  for (const auto& entry : root) {
    const auto key = entry.first.Scalar();
    const bool ours = std::any_of(written.begin(), written.end(), [&](const auto& w) { return w.key == key; });
    if (!ours && localAccessKeys().count(key) != 0) return "the subscription's \"" + key + "\" survived";
  }
  // The CORS block must carry allow-private-network false.
  if (root["external-controller-cors"]["allow-private-network"].Scalar() != "false") return "CORS is not ours";
  return {};
}

TEST(SubscriptionProperty, GeneratedSubscriptionsNormalizeIntoWhatTheCoreAccepts) {
  const uint64_t first = environmentNumber("OMRA_PROPERTY_FIRST_SEED", 1);
  const uint64_t count = environmentNumber("OMRA_PROPERTY_SEEDS", 300);
  const test::CoreReader core;
  uint64_t failures = 0;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    const auto input = test::generateSubscription(seed);
    const auto problem = problemsOf(input, core);
    if (problem.empty()) continue;
    // Only the first five failures are reported. Each failing input is written in binary mode, so
    // CR LF and byte order marks stay intact, to property-seed-<seed>.yaml in the working
    // directory. Later failures are only counted.
    if (++failures <= 5) {
      const std::string file = "property-seed-" + std::to_string(seed) + ".yaml";
      std::ofstream(file, std::ios::binary) << input.text;
      ADD_FAILURE() << "seed " << seed << ": " << problem << " (input written to " << file << ")";
    }
  }
  EXPECT_EQ(failures, 0u) << "of " << count << " seeds from " << first;
  // The summary is printed even when every seed passes.
  std::cout << "[ property ] " << count << " seeds from " << first << ", " << failures << " failed\n";
}

// The generator makes what the property needs: every shape appears within
// the seeds of a normal run.
TEST(SubscriptionProperty, GeneratorCoversTheShapes) {
  std::map<std::string, int> seen;
  // The same 300 seeds as a default property run, so each shape is exercised there.
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    const auto input = test::generateSubscription(seed);
    const auto& t = input.text;
    const auto has = [&](std::string_view what) { return t.find(what) != std::string::npos; };
    seen["server-managed"] += input.serverManaged;
    seen["CR LF"] += has("\r\n");
    seen["byte order mark"] += t.starts_with("\xEF\xBB\xBF");
    // A second document that begins with an external key, in either line ending.
    seen["second document"] += has("\n---\r\nexternal") || has("\n---\nexternal");
    seen["document end"] += has("\n...");
    seen["flow entry"] += has("- {");
    seen["4-space indentation"] += has("\n    - ");
    seen["informational node"] += has("剩余流量") || has("Expires") || has("Remaining") || has("Next Reset");
    seen["undeclared member"] += has("Gone");
    seen["apostrophe"] += has("Bob's");
    seen["bracket in quotes"] += has("\"[IPLC]") || has("'[IPLC]");
    seen["escaped quote"] += has("\\\"");
    seen["comment in a list"] += has("# backups");
    seen["comment after proxies"] += has("proxies: # ");
    seen["quoted local key"] += has("\"external-controller\"") || has("'secret'") || has("\"mixed-port\"");
    seen["explicit local key"] += has("? external-controller") || has("? \"external-controller-tls\"");
    seen["username before name"] += has("{username:") || has("- username:");
    // A seed counts once if any of its groups is expected to end as just DIRECT.
    bool allEmptied = false;
    for (const auto& group : input.groups) {
      allEmptied = allEmptied || (group.expectedMembers == std::vector<std::string>{"DIRECT"});
    }
    seen["group emptied to DIRECT"] += allEmptied;
  }
  // Each shape must appear in more than three seeds.
  for (const auto& [shape, count] : seen) EXPECT_GT(count, 3) << shape;
}

}  // namespace
}  // namespace omra
