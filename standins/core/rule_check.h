#pragma once
// Rules read the way the core's rule parser reads them: a `rules` line is
// split at commas (logic rules AND/OR/NOT, SUB-RULE and the regular
// expression rules take their last field as the target and every field
// between as the payload), its target must exist, its payload must parse for
// its type (address prefixes, port/DSCP/UID ranges, networks, inbound types,
// regular expressions, geo data), logic payloads are parenthesised rules
// nested to any depth, and the rule sets it names must exist. `sub-rules`
// holds named lists of such rules, which SUB-RULE rules enter; they may not
// reach themselves.
#include <yaml-cpp/yaml.h>

#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "geodata_check.h"

namespace standin {

struct RuleNames {
  const std::set<std::string>& proxies;        // proxies and groups of the file
  const std::set<std::string>& ruleProviders;  // `rule-providers` names
  std::set<std::string> subRules;              // `sub-rules` names
};

// Reads `sub-rules` (a mapping of names to lists of rules): fills
// `names.subRules` first, then checks every set and the references between
// them. Problems are appended to `errors` in the core's words.
void readSubRules(const YAML::Node& root, RuleNames& names, GeodataCheck& geodata, std::vector<std::string>& errors);

// Parses one line of `rules` (or of a sub-rule set); the rule, or the problem.
struct RuleCheck {
  std::optional<Rule> rule;
  std::string problem;
};
RuleCheck checkRule(const std::string& line, const RuleNames& names, GeodataCheck& geodata);

// Why a regular expression does not compile (the core's words), or nothing.
std::optional<std::string> regexProblem(const std::string& pattern);

}  // namespace standin
