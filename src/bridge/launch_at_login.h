#pragma once
// Launch at login. On this desktop it is an XDG autostart entry
// (~/.config/autostart/omra.desktop) that starts the program; the macOS launch
// agent text is kept beside it for the bundle's other platform.
#include <filesystem>
#include <string>

namespace omra {

// "&", "<", ">" and the double quote as XML entities; the ampersand first.
std::string escapePlistString(const std::string& text);

// The launch agent that runs /usr/bin/open with the application bundle.
std::string launchAgentText(const std::string& appBundlePath);

// The autostart desktop entry that runs `executable`. Throws Error when the
// path cannot be written in an Exec line (a line break).
std::string autostartEntryText(const std::filesystem::path& executable);

// Writes the entry (atomically, creating its folder) or removes it. Throws Error.
void writeAutostartEntry(bool enabled, const std::filesystem::path& entryURL,
                         const std::filesystem::path& executable);

}  // namespace omra
