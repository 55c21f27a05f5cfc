#pragma once
// The live rule-data files and their staging: a download is written whole to
// D.downloading, the live file D is kept as D.previous, then D.downloading
// takes D's place; a rollback puts D.previous back. Blocking file work; any
// thread, one caller per resource at a time.
#include <string>
#include <string_view>
#include <vector>

#include "ruledata/rule_data_resources.h"

namespace omra {

class WebLog;

// Replaces the resource's live file with `body`, keeping the old one as
// D.previous. Returns false (nothing written) when the live file already holds
// exactly these bytes. Throws on a file-system failure.
bool storeRuleDataFile(const RuleDataResource& resource, std::string_view body);

// Puts D.previous back for every resource named in `names` (a resource that
// had no earlier file is removed). Failures are logged per resource and
// skipped.
void rollbackRuleData(const std::vector<std::string>& names, const std::vector<RuleDataResource>& resources,
                      WebLog& log);

}  // namespace omra
