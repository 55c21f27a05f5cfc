#pragma once
// The node list the page shows: the core's proxy map with the entries the user
// must not see removed, a "SELECT" group guaranteed where one can be found, and
// the real nodes (leaves) in the order the page offers them. Pure functions
// (the normalization logs what it repaired).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace omra {

class WebLog;

// Group names looked at first, in this order (the first two are the program's
// own selector groups).
inline constexpr const char* kPreferredGroupNames[] = {"歐姆加速", "欧姆加速", "🚀 节点选择", "节点选择", "Proxy", "PROXY"};

// Groups whose names begin with this are the program's own helpers and never
// presented as "SELECT".
inline constexpr std::string_view kReservedGroupPrefix = "OM-";

// The rules both roads of the node list share (the tree road here, the text
// road in node_list_literal). Case mapping is ICU's, with an ASCII fast path.
std::string lowerCasedProxyText(std::string_view text);
std::string upperCasedProxyText(std::string_view text);
// "GLOBAL", "COMPATIBLE", "PASS" or "REJECT-DROP" once upper-cased.
bool isNonLeafProxyName(std::string_view name);
// A group or built-in type ("selector", "urltest", ...); `lowerCasedType` is
// the item's type lower-cased, "" when it has none.
bool isNonLeafProxyType(std::string_view lowerCasedType);

// An item of the proxy map whose type is "Selector" (any case): the only kind
// of group a selection may be sent to, since the core takes a selection sent
// to an automatic group ("URLTest", "Fallback") as a pin of that group.
bool isSelectorItem(const Json& item);

// What the page's "setProxy" arguments name.
struct SetProxyArgs {
  std::string group;
  std::string name;
};

// Reads the group and node from the command's argument list: an object with
// one of the known keys, two positional values (group, name), or one name.
// A missing group is "SELECT"; a missing name is empty.
SetProxyArgs parseSetProxyArgs(const Json& args);

// True when `name` is a real node of `proxies`: not hidden, not a built-in or
// a group, and present in the map as an object.
bool isLeafProxyChoice(const Json& proxies, std::string_view name);

// The real nodes of the map without repeats: first the members of the
// preferred groups and of "SELECT", then those of every other entry taken in
// localized order of the entry names.
std::vector<std::string> orderedLeafProxyChoices(const Json& proxies);

// The item without its hidden members (and with a hidden "now" replaced by the
// first member left, or ""); none when the item's own name is hidden.
std::optional<Json> filteredProxyItem(Json item);

// The map the page gets: hidden entries removed, groups filtered, selectors
// left empty filled with the leaves, and a "SELECT" entry aliased from the
// best group when the map has no usable one. `rememberedGroup` is the group of
// the last selection. A value that is not an object is returned unchanged.
Json normalizeProxiesForClient(Json value, std::string_view rememberedGroup, WebLog& log);

// "count=N selectors=M" for an object, "nonObject" otherwise.
std::string proxySummary(const Json& value);

// The group that carries traffic when the user has picked none: "SELECT" when
// the core has that selector, else the first selector group "GLOBAL" lists
// (the configuration's order); none when the answer holds neither.
std::optional<std::string> defaultSelectorGroup(const Json& proxies);

// The group to retry a refused selection in: "SELECT" when it is a selector
// that lists `name`, else the first selector (in the map's order) that does,
// the core's "GLOBAL" group only when no other one does; none otherwise.
std::optional<std::string> selectorGroupContaining(const Json& proxies, std::string_view name);

// Names sorted the way the user's locale lists them (ICU collation of the
// default locale): case ignored, digit runs compared by value ("节点2" before
// "节点10"); names the collation finds equal fall back to byte order.
std::vector<std::string> sortedInLocalizedStandardOrder(std::vector<std::string> names);
// The same order as a comparison: negative when `a` comes first, 0 only for
// identical texts.
int localizedStandardCompare(std::string_view a, std::string_view b);

}  // namespace omra
