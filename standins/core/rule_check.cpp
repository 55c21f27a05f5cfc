/*
 * Validates rule lines the way the core parses them. `checkRule` splits and trims a line, derives
 * type, payload, target and params, and checks the target against `RuleNames`. It then hands type
 * and payload to `RuleParser`, which dispatches by type and recurses through logic rules,
 * gathering RULE-SET names that `checkRule` afterwards looks up among the rule providers.
 * `readSubRules` must fill `names.subRules` before any set's lines are checked, since SUB-RULE
 * targets are looked up there; it then walks references between sets for missing and circular
 * ones.
 */
#include "rule_check.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "int_ranges.h"
#include "ip_prefix.h"
#include "text_fields.h"

namespace standin {

namespace {

std::string upper(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching `toupper` as negative values,
  // which the C library does not allow.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Joins `parts[from, to)` with commas, restoring commas that splitting removed; e.g. ["AND",
// "((DOMAIN", "a)", "(NETWORK", "UDP))", "DIRECT"] from 1 to 5 gives "((DOMAIN,a),(NETWORK,UDP))".
std::string joined(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += ',';
    out += parts[i];
  }
  return out;
}


std::optional<std::string> inTypeProblem(const std::string& payload) {
  static const std::set<std::string> known = {
      "HTTP", "HTTPS",  "SOCKS", "SOCKS4",    "SOCKS5", "SHADOWSOCKS", "VMESS",  "VLESS",       "REDIR", "TPROXY",
      "TROJAN", "TUNNEL", "TUN", "TUIC", "HYSTERIA2", "ANYTLS", "MIERU", "SUDOKU", "TRUSTTUNNEL", "INNER"};
  // Each '/'-separated part is trimmed and compared upper-cased, so "http/socks5" passes, while
  // "HTTP//TUN" is refused for its empty middle part.
  for (const auto& field : splitFields(payload, '/')) {
    const std::string type = trimmedOf(field, " \t\r\n");
    if (type.empty()) return std::string("in type couldn't be empty");
    if (!known.count(upper(type))) return "unknown type: " + upper(type);
  }
  return std::nullopt;
}

// Port, UID and DSCP payloads: ranges of `bits`-wide numbers.
std::optional<std::string> rangesProblem(const std::string& type, const std::string& payload) {
  // DSCP reads 8-bit numbers, UID 32-bit and the port types 16-bit. DSCP additionally caps each
  // range end at 63, so "0-64" is refused. An empty range list is refused only for the non-DSCP
  // types.
  const int bits = type == "DSCP" ? 8 : type == "UID" ? 32 : 16;
  const auto ranges = unsignedRanges(payload, bits);
  if (type == "DSCP") {
    if (!ranges) return std::string("parse DSCP rule fail: intRanges error");
    for (const auto& range : *ranges) {
      if (range.end > 63) return std::string("DSCP couldn't be negative or exceed 63");
    }
    return std::nullopt;
  }
  if (!ranges) return std::string("payloadRule error, intRanges error");
  if (ranges->empty()) return std::string("payloadRule error");
  return std::nullopt;
}

class RuleParser {
 public:
  // Holds references only: the geodata check and the vector collecting RULE-SET names must outlive
  // the parser, as they do for the temporary in `checkRule`.
  RuleParser(GeodataCheck& geodata, std::vector<std::string>& providers) : geodata_(geodata), providers_(providers) {}

  // The core's ParseRule: `type` is taken as written (upper-cased only for
  // the top-level line). Parameters (no-resolve, src) change matching, never
  // acceptance.
  std::optional<std::string> problem(const std::string& type, const std::string& payload) {
    static const std::set<std::string> plain = {
        "DOMAIN",       "DOMAIN-SUFFIX", "DOMAIN-KEYWORD",        "DOMAIN-WILDCARD",       "PROCESS-NAME",
        "PROCESS-PATH", "IN-USER",       "PROCESS-NAME-WILDCARD", "PROCESS-PATH-WILDCARD", "IN-NAME"};
    // MATCH is accepted before the empty-payload test, whatever its payload.
    if (type == "MATCH") return std::nullopt;
    // Only MATCH goes without a payload.
    if (payload.empty()) return "missing subsequent parameters: " + type;
    static const std::set<std::string> geo = {"GEOSITE", "GEOIP", "SRC-GEOIP", "IP-ASN", "SRC-IP-ASN"};
    static const std::set<std::string> prefixes = {"IP-CIDR", "IP-CIDR6", "SRC-IP-CIDR", "IP-SUFFIX", "SRC-IP-SUFFIX"};
    static const std::set<std::string> ranges = {"SRC-PORT", "DST-PORT", "IN-PORT", "DSCP", "UID"};
    // These types accept any non-empty payload.
    if (plain.count(type)) return std::nullopt;
    if (type == "DOMAIN-REGEX" || type == "PROCESS-NAME-REGEX" || type == "PROCESS-PATH-REGEX")
      return regexProblem(payload);
    if (geo.count(type)) return geodata_.problemWithRule(type, payload);
    if (prefixes.count(type)) return isIpPrefix(payload) ? std::nullopt : std::optional<std::string>("payloadRule error");
    if (ranges.count(type)) return rangesProblem(type, payload);
    if (type == "NETWORK") {
      const std::string network = upper(payload);
      if (network == "TCP" || network == "UDP") return std::nullopt;
      return "unsupported network type, only TCP/UDP";
    }
    if (type == "IN-TYPE") return inTypeProblem(payload);
    if (type == "RULE-SET") {
      // The name is only recorded here. `checkRule` looks it up after the whole rule parses, which
      // also covers RULE-SETs nested inside logic rules.
      providers_.push_back(payload);
      return std::nullopt;
    }
    if (type == "AND" || type == "OR" || type == "NOT") return logicProblem(type, payload);
    // Wrapping makes the payload parse as one group. E.g. "(NETWORK,TCP)" becomes
    // "((NETWORK,TCP))"; the outer pair spans everything and is dropped, leaving exactly one top
    // group.
    if (type == "SUB-RULE") return logicProblem(type, "(" + payload + ")");
    return "unsupported rule type: " + type;
  }

 private:
  struct Range {
    size_t start;
    size_t end;
  };

  // The parenthesised groups of a logic payload, in the order they open.
  static std::optional<std::string> groups(const std::string& payload, std::vector<Range>& out) {
    // `open` is a stack of unmatched '(' positions, and `byStart` maps each '(' to its matching
    // ')'. The map's key order yields groups in the order they open.
    std::vector<size_t> open;
    std::map<size_t, size_t> byStart;
    for (size_t i = 0; i < payload.size(); ++i) {
      if (payload[i] == '(') open.push_back(i);
      if (payload[i] == ')') {
        if (open.empty()) return std::string("missing '('");
        byStart[open.back()] = i;
        open.pop_back();
      }
    }
    if (!open.empty()) return std::string("format error is missing )");
    for (const auto& [start, end] : byStart) out.push_back({start, end});
    return std::nullopt;
  }

  // A '(' followed on the same line by a ')'.
  static bool holdsParentheses(const std::string& payload) {
    // For each '(' the next ')' after it must come before any newline; `find` returns npos when no
    // newline exists, which compares greater than `close`. Thus "(a\n)" fails but "(a)" passes.
    for (size_t open = payload.find('('); open != std::string::npos; open = payload.find('(', open + 1)) {
      const size_t close = payload.find(')', open);
      if (close != std::string::npos && payload.find('\n', open) > close) return true;
    }
    return false;
  }

  std::optional<std::string> logicProblem(const std::string& type, const std::string& payload) {
    if (!holdsParentheses(payload)) return std::string("payload format error");
    std::vector<Range> all;
    if (auto problem = groups(payload, all)) return problem;
    // The outermost groups, less one that spans the whole payload.
    std::vector<Range> top;
    for (const auto& range : all) {
      if (range.start == 0 && range.end == payload.size() - 1) continue;
      // Groups arrive sorted by start, so an enclosing group is already in `top` when its children
      // come. E.g. "(A,(B)),(C)" keeps (0,6) and (8,10) but drops (3,5).
      const bool inner = std::any_of(top.begin(), top.end(),
                                     [&](const Range& t) { return t.start < range.start && t.end > range.end; });
      if (!inner) top.push_back(range);
    }
    for (const auto& range : top) {
      // Only the text inside each top group is checked. Nested AND/OR/NOT reach `logicProblem`
      // again through `problem`, so nesting goes to any depth.
      if (auto problem = innerProblem(payload.substr(range.start + 1, range.end - range.start - 1))) return problem;
    }
    // The count is checked only after every inner rule, so an inner rule's problem is reported
    // first; AND and OR take any count.
    if (type == "NOT" && top.size() != 1) return std::string("not rule must contain one rule");
    if (type == "SUB-RULE" && top.size() != 1) return std::string("Sub-Rule rule must contain one rule");
    return std::nullopt;
  }

  // One rule inside a logic payload: "TYPE,payload[,params]", nothing trimmed.
  std::optional<std::string> innerProblem(const std::string& rule) {
    // The type is everything before the first comma, neither trimmed nor upper-cased, so "domain"
    // or " DOMAIN" inside a logic rule is refused as unsupported.
    const size_t comma = rule.find(',');
    if (comma == std::string::npos) return "[" + rule + "] format is error";
    const std::string type = rule.substr(0, comma);
    const std::string rest = rule.substr(comma + 1);
    if (type == "MATCH" || type == "SUB-RULE") return "unsupported rule type [" + type + "] on logic rule";
    // A nested logic rule keeps its whole remainder, so the commas and parentheses of its own
    // groups stay intact.
    if (type == "AND" || type == "OR" || type == "NOT") return problem(type, rest);
    return problem(type, splitFields(rest, ',')[0]);
  }

  GeodataCheck& geodata_;
  std::vector<std::string>& providers_;
};

bool isRuleTarget(const RuleNames& names, const std::string& target) {
  // A target passes if it names a proxy or group, is accepted by `isBuiltinTarget`, or is GLOBAL.
  return names.proxies.count(target) || isBuiltinTarget(target) || target == "GLOBAL";
}

// The core refuses a SUB-RULE in a sub-rule set that names no set, and sets
// that enter themselves.
std::optional<std::string> subRuleReferenceProblem(const std::string& name,
                                                   const std::map<std::string, std::vector<Rule>>& sets,
                                                   std::vector<std::string>& path) {
  // `path` is the chain of sets being entered: pushed on entry and popped only when the set
  // passes. `at` cannot miss, because callers pass a key of `sets` and each target is checked with
  // `count` first.
  path.push_back(name);
  const auto& rules = sets.at(name);
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].type != "SUB-RULE") continue;
    const std::string& next = rules[i].target;
    if (!sets.count(next)) return "sub-rule[" + std::to_string(i) + ":" + name + "] error: [" + next + "] not found";
    // Entering a set already on the path is a cycle; e.g. a → b → a reports "[a->b->a]".
    if (std::find(path.begin(), path.end(), next) != path.end()) {
      std::string chain;
      for (const auto& step : path) chain += step + "->";
      return "sub-rule error: circular references [" + chain + next + "]";
    }
    // There is no memo, so a set reached along several paths is walked again each time.
    if (auto problem = subRuleReferenceProblem(next, sets, path)) return problem;
  }
  path.pop_back();
  return std::nullopt;
}

}  // namespace

// The core compiles these with a .NET-style engine, case ignored; PCRE2
// reads the same syntax (look-behind, named groups, inline options).
std::optional<std::string> regexProblem(const std::string& pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  // The length is passed, so the whole string is compiled rather than stopping at the first NUL,
  // and the pattern is read as UTF-8 and matched case-insensitively.
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                                       PCRE2_CASELESS | PCRE2_UTF, &code, &offset, nullptr);
  if (compiled) {
    pcre2_code_free(compiled);
    return std::nullopt;
  }
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(code, message, sizeof message);
  // `offset` is where PCRE2 stopped compiling, counted in bytes of the pattern.
  return "error parsing regexp: " + std::string(reinterpret_cast<const char*>(message)) + " at offset " +
         std::to_string(offset) + " in " + pattern;
}

RuleCheck checkRule(const std::string& line, const RuleNames& names, GeodataCheck& geodata) {
  RuleCheck check;
  std::vector<std::string> fields = splitFields(line, ',');
  // Only spaces are trimmed; tabs and other whitespace stay part of a field.
  for (auto& field : fields) field = trimmedOf(field, " ");
  Rule rule;
  rule.raw = line;
  // Only this top-level type is upper-cased; types inside logic payloads are not.
  rule.type = upper(fields[0]);
  size_t count = fields.size();
  static const std::set<std::string> lastIsTarget = {"NOT",          "OR",
                                                     "AND",          "SUB-RULE",
                                                     "DOMAIN-REGEX", "PROCESS-NAME-REGEX",
                                                     "PROCESS-PATH-REGEX"};
  // For these types every field between the first and last belongs to the payload and is
  // re-joined, because their payloads contain commas of their own.
  if (lastIsTarget.count(rule.type)) {
    if (count < 2) {  // the core would slice past the end here
      check.problem = "format invalid";
      return check;
    }
    rule.target = fields[count - 1];
    rule.payload = joined(fields, 1, count - 1);
  } else {
    if (count < 2) {
      check.problem = "format invalid";
      return check;
    }
    // Padding to four fields keeps indices 1 to 3 readable. MATCH uses fields[1] as its target.
    // Lines of three or more fields use payload fields[1], target fields[2] and params from index
    // 3, e.g. "DOMAIN,a.com,PROXY,extra" gives params ["extra"]. A two-field non-MATCH line such
    // as "DOMAIN,PROXY" gets an empty payload and is refused later.
    fields.resize(std::max<size_t>(count, 4));
    if (rule.type == "MATCH") count = 2;
    if (count >= 3) {
      count = 3;
      rule.payload = fields[1];
    }
    rule.target = fields[count - 1];
    // Params may hold padding; "DOMAIN,a,P" gives one empty param.
    rule.params.assign(fields.begin() + static_cast<long>(count), fields.end());
  }
  // A SUB-RULE target may name a proxy or, failing that, a sub-rule set; every other type needs a
  // proxy or builtin target.
  if (!isRuleTarget(names, rule.target)) {
    if (rule.type != "SUB-RULE") {
      check.problem = "proxy [" + rule.target + "] not found";
      return check;
    }
    if (!names.subRules.count(rule.target)) {
      check.problem = "sub-rule [" + rule.target + "] not found";
      return check;
    }
  }
  // RULE-SET names are checked only after the payload parses, so a payload problem is reported
  // before a missing rule set.
  std::vector<std::string> providers;
  if (auto problem = RuleParser(geodata, providers).problem(rule.type, rule.payload)) {
    check.problem = *problem;
    return check;
  }
  for (const auto& provider : providers) {
    if (!names.ruleProviders.count(provider)) {
      check.problem = "rule set [" + provider + "] not found";
      return check;
    }
  }
  check.rule = std::move(rule);
  return check;
}

void readSubRules(const YAML::Node& root, RuleNames& names, GeodataCheck& geodata, std::vector<std::string>& errors) {
  const YAML::Node section = root["sub-rules"];
  if (!section || section.IsNull()) return;
  if (!section.IsMap()) {
    errors.push_back("Parse config error: 'sub-rules' is not a mapping");
    return;
  }
  // Every name is registered before any line is checked, so a rule may enter a set listed later in
  // the mapping; a non-scalar key registers as "".
  for (const auto& entry : section) names.subRules.insert(entry.first.IsScalar() ? entry.first.Scalar() : "");
  std::map<std::string, std::vector<Rule>> sets;
  bool complete = true;
  for (const auto& entry : section) {
    const std::string name = entry.first.IsScalar() ? entry.first.Scalar() : "";
    if (name.empty()) {
      errors.push_back("sub-rule name is empty");
      complete = false;
      continue;
    }
    // The entry is created before the null check, so a null set exists as an empty list for the
    // reference walk.
    auto& rules = sets[name];
    if (entry.second.IsNull()) continue;
    if (!entry.second.IsSequence()) {
      errors.push_back("Parse config error: sub-rules[" + name + "] is not a list");
      complete = false;
      continue;
    }
    for (size_t i = 0; i < entry.second.size(); ++i) {
      const YAML::Node item = entry.second[i];
      // A non-scalar item is checked as an empty line, which fails as "format invalid".
      const std::string line = item.IsScalar() ? item.Scalar() : "";
      auto check = checkRule(line, names, geodata);
      if (!check.rule) {
        errors.push_back("sub-rules[" + name + "][" + std::to_string(i) + "] [" + line + "] error: " + check.problem);
        complete = false;
        continue;
      }
      rules.push_back(std::move(*check.rule));
    }
  }
  if (!complete) return;  // the core stops at the first set that fails
  // Every set is a starting point, and the first problem found ends the walk with a single error.
  for (const auto& [name, rules] : sets) {
    std::vector<std::string> path;
    if (auto problem = subRuleReferenceProblem(name, sets, path)) {
      errors.push_back(*problem);
      return;
    }
  }
}

}  // namespace standin
