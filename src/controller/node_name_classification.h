#pragma once
// Which node and group names the user never sees as a choice: the core's
// built-ins, automatic-selection and fallback groups, and informational
// pseudo-nodes (remaining traffic, next reset, plan expiry, the count of lines
// a filter left out), also behind a panel's protocol tag. Pure functions.
#include <string>
#include <string_view>
#include <vector>

namespace omra {

// The name, trimmed of white space and line breaks and of one protocol tag
// ("[vless]", "[Hy2]", ...), begins with an informational prefix.
bool isInformationalProxyChoice(std::string_view name);
// The trimmed name is one of the hidden names, or informational.
bool isHiddenProxyChoice(std::string_view name);
// The list without hidden names, order and repeats kept.
std::vector<std::string> filteredProxyChoices(const std::vector<std::string>& names);

}  // namespace omra
