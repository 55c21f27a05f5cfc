#pragma once
// A node whose type the installed core does not know makes the core refuse
// the whole configuration with only the node's index ("proxy 3: unsupport
// proxy type: naive"). This reads that refusal back into the node's name and
// type, so the user is told which node it is and why.
#include <optional>
#include <string>
#include <string_view>

namespace omra {

struct UnsupportedProxy {
  std::string name;  // the entry's name in the checked text; empty when it has none
  std::string type;  // as the core quoted it
};

// The node the core's check output refuses for its type, looked up by index
// among the entries of the checked text's proxies section; none when the
// output holds no such refusal or the index names no entry.
std::optional<UnsupportedProxy> unsupportedProxyInRefusal(std::string_view checkedText, std::string_view coreOutput);

// The error text for it (code 43): a fixed start the page maps to its words,
// then the name and the type as JSON strings.
std::string unsupportedProxyMessage(const UnsupportedProxy& proxy);

}  // namespace omra
