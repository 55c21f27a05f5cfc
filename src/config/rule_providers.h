#pragma once
// Rule providers: the generated local providers, and the conversion of a
// subscription's HTTP providers into providers reading local files.
#include <string>
#include <string_view>

namespace omra {

// The "rule-providers:" section: 16 mrs file providers under ./ruleset/ and
// the inline "ai-extra" domain list; ends with an empty line.
std::string ruleProvidersBlock();

// Inside the rule-providers section, "type: http" becomes "type: file" and the
// url, interval and proxy lines are dropped; the path lines stay. A converted
// provider (block mapping) without a path, or with an empty one, gets
// "path: ./ruleset/NAME.mrs" after its type line: the core would otherwise
// read its home directory as the rule set. The paths a subscription wrote
// are pinned under ./ruleset/ afterwards (provider_paths.h).
std::string localizeRuleProviders(std::string_view text);
// The same edit made in `text` itself: only the rule-providers section is
// rewritten, the rest of the text stays where it is.
void localizeRuleProvidersInPlace(std::string& text);

}  // namespace omra
