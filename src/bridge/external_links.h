#pragma once
// Links the page asks the desktop to open.
#include <filesystem>
#include <string>

#include "base/json.h"

namespace omra {

// The URL to open for the page's argument: trimmed, "//host/..." taken as
// https; only http and https, never a subscription-like address or the
// remote-configuration address. Throws Error 20 "missing external URL" when the
// argument is not a string, 21 "invalid external URL" otherwise.
std::string externalURLToOpen(const Json& argument);

// Hands the URL to the desktop's default handler (GIO), or to `openTool` when
// one is set (tests record what was opened). Failures are not reported: the
// desktop may have no handler. Any thread.
void openWithDefaultApplication(const std::string& url, const std::filesystem::path& openTool);

}  // namespace omra
