/*
 * Classifies and reorders the core's proxy map, an object of name to item with "type", "all" and
 * "now" members, for the page. LeafTest decides which names are servers a user can choose, and
 * HiddenTest memoizes isHiddenProxyChoice; both are built per call, so their caches live no longer
 * than the map they read. orderedLeafChoices lists the leaves of the preferred groups and of
 * selectorGroup first, then the rest in locale collation order. normalizeProxiesForClient drops
 * hidden entries, fills empty selectors with that list and supplies a selectorGroup entry when it
 * can. The remaining functions parse setProxy arguments and pick the group that holds or defaults
 * a node.
 */
#include "controller/node_list.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "controller/node_name_classification.h"
#include "core/core_contract.h"
#include "logging/web_log.h"
#include "state/constants.h"

namespace omra {

namespace {

// Compared after upper-casing, so "global" or "Pass" is no leaf either.
constexpr std::array<std::string_view, 4> kNonLeafNames = {"GLOBAL", "COMPATIBLE", "PASS", "REJECT-DROP"};
// Groups, and the core's outbounds that are no server to choose: the built-ins
// and "dns" (which answers DNS queries inside the core).
constexpr std::array<std::string_view, 11> kNonLeafTypes = {"selector", "urltest",    "fallback", "loadbalance",
                                                            "relay",    "direct",     "reject",   "rejectdrop",
                                                            "pass",     "compatible", "dns"};

// Each byte of a multi-byte UTF-8 sequence has its high bit set, so a byte test suffices.
bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Case mapping with a fast path for ASCII text (type words and most names).
std::string lowerCased(std::string_view text) {
  // Only the ASCII path maps letters by hand, and it touches just A to Z; any other text goes
  // through the full Unicode mapping.
  if (!isAscii(text)) return toLowerCase(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
std::string upperCased(std::string_view text) {
  if (!isAscii(text)) return toUpperCase(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Whether the upper-cased text can be pure ASCII: only ASCII and the few
// letters whose capitals are ASCII letters (ß, ı, ſ, the Latin ligatures).
bool mayUpperCaseToAscii(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decodeUtf8(text, pos);
    // Any other code point has a non-ASCII capital and so can never equal a reserved name; this
    // stops early. Example: "paſs" upper-cases to "PASS" and counts as reserved.
    if (c < 0x80 || c == 0xDF || c == 0x131 || c == 0x17F || (c >= 0xFB00 && c <= 0xFB06)) continue;
    return false;
  }
  return true;
}

bool isNonLeafName(std::string_view name) {
  if (!mayUpperCaseToAscii(name)) return false;
  const std::string upper = upperCased(name);
  return std::find(kNonLeafNames.begin(), kNonLeafNames.end(), upper) != kNonLeafNames.end();
}

// isHiddenProxyChoice, each distinct name decided once per use.
class HiddenTest {
 public:
  // The transparent hash and std::equal_to<> let a string_view look up without building a
  // std::string; only a first sighting copies the name.
  bool operator()(std::string_view name) {
    auto it = cache_.find(name);
    if (it != cache_.end()) return it->second;
    const bool hidden = isHiddenProxyChoice(name);
    cache_.emplace(std::string(name), hidden);
    return hidden;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, bool, Hash, std::equal_to<>> cache_;
};

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* stringMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool isStringList(const Json& value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
}

// The item's "all" when it is a list of names.
const Json* stringListMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && isStringList(*value) ? value : nullptr;
}

std::string typeOf(const Json& item) {
  const std::string* type = stringMember(item, "type");
  return type ? lowerCased(*type) : std::string();
}

bool isSelector(const Json& item) { return typeOf(item) == "selector"; }

bool hasNonEmptyList(const Json& item) {
  const Json* all = member(item, "all");
  return all && all->is_array() && !all->empty();
}

bool isSelectorWithMembers(const Json& item) { return item.is_object() && isSelector(item) && hasNonEmptyList(item); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Leaf tests of one map, each name decided once.
class LeafTest {
 public:
  LeafTest(const Json& proxies, HiddenTest& isHidden) : proxies_(proxies), isHidden_(isHidden) {}

  bool operator()(std::string_view name) {
    auto it = cache_.find(name);
    if (it != cache_.end()) return it->second;
    const bool leaf = decide(name);
    cache_.emplace(name, leaf);
    return leaf;
  }

 private:
  // A name is no leaf when it is hidden or reserved, missing from the map, not an object, or has
  // an "all" array (any group). It is also no leaf when its lower-cased type is a group or
  // built-in type such as "direct". An item with no type string gives an empty type and counts as
  // a leaf.
  bool decide(std::string_view name) const {
    if (isHidden_(name) || isNonLeafName(name)) return false;
    auto it = proxies_.find(name);
    if (it == proxies_.end() || !it->is_object()) return false;
    const Json* all = member(*it, "all");
    if (all && all->is_array()) return false;
    const std::string type = typeOf(*it);
    return std::find(kNonLeafTypes.begin(), kNonLeafTypes.end(), type) == kNonLeafTypes.end();
  }

  const Json& proxies_;
  HiddenTest& isHidden_;
  // Keys are views into the map's own strings, which outlive this object.
  std::unordered_map<std::string_view, bool> cache_;
};

// The collator of the user's locale: secondary strength (case ignored) and
// numeric ordering of digit runs. One prototype, cloned per use (a collator
// is not to be shared between threads while in use).
std::unique_ptr<icu::Collator> makeCollator() {
  // Built once under the language's thread-safe static initialization; a failure leaves it empty
  // and every caller falls back to byte order.
  static const std::unique_ptr<icu::Collator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The C/POSIX locale's collation is plain code-point order, case
    // included; such a user gets the root collation instead.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) return std::unique_ptr<icu::Collator>();
    collator->setStrength(icu::Collator::SECONDARY);
    // Numeric collation orders digit runs by value: "node 2" before "node 10".
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    return collator;
  }();
  // Each use gets its own clone, so no collator instance is shared between threads.
  return prototype ? std::unique_ptr<icu::Collator>(prototype->clone()) : nullptr;
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Sort keys compare bytewise in the collator's order. The first call tries a 256-byte stack buffer
// and returns the length needed; a longer key is fetched again into a string of exactly that size.
std::string sortKey(const icu::Collator& collator, std::string_view text) {
  const icu::UnicodeString u = unicode(text);
  uint8_t buffer[256];
  int32_t length = collator.getSortKey(u, buffer, sizeof buffer);
  if (length <= static_cast<int32_t>(sizeof buffer)) return std::string(reinterpret_cast<char*>(buffer), length);
  std::string key(static_cast<size_t>(length), '\0');
  collator.getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), length);
  return key;
}

// Returns false only when the item's own "name" is hidden; a non-object item is kept untouched.
// Hidden members leave a string "all" list, and a hidden "now" moves to the first remaining
// member, or to "" when none remain.
bool filterItemInPlace(Json& item, HiddenTest& isHidden) {
  if (!item.is_object()) return true;
  if (const std::string* name = stringMember(item, "name"); name && isHidden(*name)) return false;
  auto all = item.find("all");
  if (all != item.end() && isStringList(*all)) {
    auto& members = all->get_ref<Json::array_t&>();
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [&](const Json& entry) { return isHidden(entry.get_ref<const std::string&>()); }),
                  members.end());
    auto now = item.find("now");
    if (now != item.end() && now->is_string() && isHidden(now->get_ref<const std::string&>())) {
      *now = members.empty() ? Json("") : members.front();
    }
  }
  return true;
}

}  // namespace

std::string lowerCasedProxyText(std::string_view text) { return lowerCased(text); }
std::string upperCasedProxyText(std::string_view text) { return upperCased(text); }
bool isNonLeafProxyName(std::string_view name) { return isNonLeafName(name); }
bool isNonLeafProxyType(std::string_view lowerCasedType) {
  return std::find(kNonLeafTypes.begin(), kNonLeafTypes.end(), lowerCasedType) != kNonLeafTypes.end();
}

// Accepts three shapes: [{"group": g, "name": n}], ["g", "n"] and ["n"]. For an object, the first
// listed key present as a string wins in each list. The group defaults to selectorGroup, and so
// does an empty group string in the two-element form; any other shape leaves the name empty.
SetProxyArgs parseSetProxyArgs(const Json& args) {
  static const Json kNull;
  const bool isList = args.is_array();
  const size_t count = isList ? args.size() : 0;
  const Json& first = count > 0 ? args[0] : kNull;
  SetProxyArgs out{selectorGroup, ""};
  if (first.is_object()) {
    for (const char* key : {"group", "groupName", "group_name", "selector", "selectorName"}) {
      if (const std::string* value = stringMember(first, key)) {
        out.group = *value;
        break;
      }
    }
    for (const char* key : {"name", "proxy", "proxyName", "proxy_name", "server", "value", "key", "node", "selected"}) {
      if (const std::string* value = stringMember(first, key)) {
        out.name = *value;
        break;
      }
    }
  } else if (count >= 2) {
    if (first.is_string() && !first.get_ref<const std::string&>().empty()) out.group = first.get<std::string>();
    if (args[1].is_string()) out.name = args[1].get<std::string>();
  } else if (first.is_string()) {
    out.name = first.get<std::string>();
  }
  return out;
}

bool isLeafProxyChoice(const Json& proxies, std::string_view name) {
  if (!proxies.is_object()) return false;
  // Fresh caches per call: repeated questions about one map are each decided again.
  HiddenTest isHidden;
  return LeafTest(proxies, isHidden)(name);
}

std::vector<std::string> sortedInLocalizedStandardOrder(std::vector<std::string> names) {
  auto collator = makeCollator();
  if (!collator) {
    std::sort(names.begin(), names.end());
    return names;
  }
  // Each key is computed once instead of on every comparison. Pairs with equal keys, such as names
  // differing only in case at secondary strength, fall back to byte order of the name, so the
  // result is deterministic.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& name : names) {
    std::string key = sortKey(*collator, name);
    keyed.emplace_back(std::move(key), std::move(name));
  }
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
  return names;
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
  if (auto collator = makeCollator()) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator->compare(unicode(a), unicode(b), status);
    // Strings the collator calls equal, such as "Node" and "node", are still ordered by bytes, so
    // 0 means identical text.
    if (U_SUCCESS(status) && result != UCOL_EQUAL) return result == UCOL_LESS ? -1 : 1;
  }
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

namespace {

// Two passes share the taken set, so each leaf appears once, at its first sighting.
std::vector<std::string> orderedLeafChoices(const Json& proxies, HiddenTest& isHidden) {
  std::vector<std::string> leaves;
  if (!proxies.is_object()) return leaves;
  LeafTest isLeaf(proxies, isHidden);
  // Views into the map's own strings.
  std::unordered_set<std::string_view> taken;
  auto take = [&](const std::string& name) {
    if (taken.count(name) || !isLeaf(name)) return;
    taken.insert(name);
    leaves.push_back(name);
  };

  // The preferred groups in their listed order, then selectorGroup; each group's own member order
  // is kept.
  std::vector<const char*> firstGroups(std::begin(kPreferredGroupNames), std::end(kPreferredGroupNames));
  firstGroups.push_back(selectorGroup);
  for (const char* group : firstGroups) {
    auto it = proxies.find(group);
    if (it == proxies.end()) continue;
    if (const Json* all = stringListMember(*it, "all")) {
      for (const auto& entry : *all) take(entry.get_ref<const std::string&>());
    }
  }

  // Then every entry in localized order. Only entries that can still add a
  // node matter, and their relative order is all that counts: sort just those
  // (usually none, once a preferred group has listed every node).
  auto addsNode = [&](const std::string& name) { return !taken.count(name) && isLeaf(name); };
  std::vector<Json::const_iterator> candidates;
  for (auto it = proxies.begin(); it != proxies.end(); ++it) {
    // An entry with a string "all" list stands for its members. Any other entry stands for itself,
    // and it can only be a leaf when its "all" is absent or is not an array.
    if (const Json* all = stringListMember(*it, "all")) {
      if (std::any_of(all->begin(), all->end(),
                      [&](const Json& entry) { return addsNode(entry.get_ref<const std::string&>()); })) {
        candidates.push_back(it);
      }
    } else if (addsNode(it.key())) {
      candidates.push_back(it);
    }
  }
  if (candidates.empty()) return leaves;
  std::vector<std::string> names;
  names.reserve(candidates.size());
  for (const auto& it : candidates) names.push_back(it.key());
  // The names came from the map's own keys, so each lookup finds its entry.
  for (const auto& name : sortedInLocalizedStandardOrder(std::move(names))) {
    auto it = proxies.find(name);
    if (const Json* all = stringListMember(*it, "all")) {
      for (const auto& entry : *all) take(entry.get_ref<const std::string&>());
    } else {
      take(it.key());
    }
  }
  return leaves;
}

}  // namespace

std::vector<std::string> orderedLeafProxyChoices(const Json& proxies) {
  HiddenTest isHidden;
  return orderedLeafChoices(proxies, isHidden);
}

std::optional<Json> filteredProxyItem(Json item) {
  HiddenTest isHidden;
  if (!filterItemInPlace(item, isHidden)) return std::nullopt;
  return item;
}

Json normalizeProxiesForClient(Json value, std::string_view rememberedGroup, WebLog& log) {
  // A non-object value is passed back unchanged.
  if (!value.is_object()) return value;
  HiddenTest isHidden;
  const std::vector<std::string> leaves = orderedLeafChoices(value, isHidden);
  const std::unordered_set<std::string_view> leafSet(leaves.begin(), leaves.end());

  auto& map = value.get_ref<Json::object_t&>();
  for (auto it = map.begin(); it != map.end();) {
    const std::string& name = it->first;
    Json& item = it->second;
    // Hidden top-level names go whatever their content, before any other test.
    if (isHidden(name)) {
      it = map.erase(it);
      continue;
    }
    if (!item.is_object()) {
      ++it;
      continue;
    }
    if (!filterItemInPlace(item, isHidden)) {
      it = map.erase(it);
      continue;
    }
    // Example: a selector whose "all" is empty receives the whole leaf list, and its "now" becomes
    // the first leaf unless it already names one.
    if (isSelector(item) && !hasNonEmptyList(item) && !leaves.empty()) {
      item["all"] = leaves;
      const std::string* now = stringMember(item, "now");
      if (!leafSet.count(now ? std::string_view(*now) : std::string_view())) item["now"] = leaves.front();
      log.log("native.getServers.selectorFallback: " + name + " count=" + std::to_string(leaves.size()));
    }
    ++it;
  }

  // An existing selectorGroup entry with members is kept as it is.
  if (auto select = map.find(selectorGroup); select != map.end() && select->second.is_object() &&
                                             hasNonEmptyList(select->second)) {
    return value;
  }

  auto usableGroup = [&](std::string_view name) -> const Json* {
    auto it = map.find(std::string(name));
    return it != map.end() && isSelectorWithMembers(it->second) ? &it->second : nullptr;
  };

  std::string source;
  const Json* found = nullptr;
  const std::string remembered = trimWhitespaceAndNewlines(rememberedGroup);
  // The remembered group counts only after trimming, and only when it is neither selectorGroup
  // itself nor a reserved name; it also has to be a selector with members.
  if (!remembered.empty() && remembered != selectorGroup && !startsWith(remembered, kReservedGroupPrefix)) {
    if ((found = usableGroup(remembered))) source = remembered;
  }
  for (size_t i = 0; !found && i < std::size(kPreferredGroupNames); ++i) {
    if ((found = usableGroup(kPreferredGroupNames[i]))) source = kPreferredGroupNames[i];
  }
  if (!found) {
    // Last choice among selectors: the one with the most members, with ties going to the earlier
    // name in locale order; for example "Asia" wins over "Europe" at 5 members each. "GLOBAL" in
    // any case and reserved names are skipped.
    size_t bestCount = 0;
    for (const auto& [name, item] : map) {
      if (startsWith(name, kReservedGroupPrefix) || !isSelectorWithMembers(item)) continue;
      if (upperCased(name) == "GLOBAL") continue;
      const size_t count = item["all"].size();
      if (!found || count > bestCount || (count == bestCount && localizedStandardCompare(name, source) < 0)) {
        found = &item;
        source = name;
        bestCount = count;
      }
    }
  }
  if (found) {
    // The chosen group is copied under selectorGroup with its "name" changed; the original entry
    // stays.
    Json alias = *found;
    alias["name"] = selectorGroup;
    map[selectorGroup] = std::move(alias);
    log.log("native.getServers.alias: " + source + "->" + selectorGroup);
    return value;
  }
  // Last resort: "GLOBAL" with any non-empty "all", whatever its type, copied without a log line.
  if (auto global = map.find("GLOBAL"); global != map.end() && global->second.is_object() &&
                                        hasNonEmptyList(global->second)) {
    Json alias = global->second;
    alias["name"] = selectorGroup;
    map[selectorGroup] = std::move(alias);
  }
  return value;
}

std::string proxySummary(const Json& value) {
  if (!value.is_object()) return "nonObject";
  size_t selectors = 0;
  for (const auto& item : value) {
    if (item.is_object() && isSelector(item)) ++selectors;
  }
  // A one-line summary for logs, such as "count=12 selectors=3".
  return "count=" + std::to_string(value.size()) + " selectors=" + std::to_string(selectors);
}

bool isSelectorItem(const Json& item) { return isSelector(item); }

// selectorGroup when that entry is a selector. Otherwise, the first entry of the core's global
// group's "all" that names a selector; otherwise none.
std::optional<std::string> defaultSelectorGroup(const Json& proxies) {
  if (!proxies.is_object()) return std::nullopt;
  auto selectorNamed = [&](const std::string& name) {
    auto it = proxies.find(name);
    return it != proxies.end() && it->is_object() && isSelector(*it);
  };
  if (selectorNamed(selectorGroup)) return std::string(selectorGroup);
  auto global = proxies.find(core::kGlobalGroup);
  if (global == proxies.end() || !global->is_object()) return std::nullopt;
  const Json* all = member(*global, "all");
  if (!all || !all->is_array()) return std::nullopt;
  for (const auto& entry : *all) {
    if (entry.is_string() && selectorNamed(entry.get_ref<const std::string&>())) return entry.get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> selectorGroupContaining(const Json& proxies, std::string_view name) {
  if (!proxies.is_object()) return std::nullopt;
  auto lists = [&](const Json& item) {
    const Json* all = member(item, "all");
    if (!all || !all->is_array()) return false;
    return std::any_of(all->begin(), all->end(),
                       [&](const Json& entry) { return entry.is_string() && entry.get_ref<const std::string&>() == name; });
  };
  // Search order: selectorGroup first, then the first other selector listing the name in map
  // order, and the global group only when nothing else holds it.
  if (auto select = proxies.find(selectorGroup); select != proxies.end() && isSelector(*select) && lists(*select)) {
    return selectorGroup;
  }
  // The core's "GLOBAL" group lists every node; it is only the answer when no
  // group of the configuration holds the node.
  bool globalHolds = false;
  for (auto it = proxies.begin(); it != proxies.end(); ++it) {
    if (!it->is_object() || !isSelector(*it) || !lists(*it)) continue;
    if (it.key() == core::kGlobalGroup) {
      globalHolds = true;
      continue;
    }
    return it.key();
  }
  if (globalHolds) return std::string(core::kGlobalGroup);
  return std::nullopt;
}

}  // namespace omra
