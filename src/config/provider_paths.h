#pragma once
// Where the core keeps what providers download or read. The core resolves a
// provider's path against its home, which is the program's data folder (the
// settings, the vault, the log): every rule provider's path is pinned under
// ./ruleset/ and every proxy provider's under ./proxy_providers/, one file
// per provider named after it. Pure text functions.
#include <string>
#include <string_view>

namespace omra {

// A provider's own file: "./FOLDER/NAME.EXT" with "/" and "\\" of the name
// written as "_", as a YAML scalar (double-quoted unless plain ASCII).
std::string pinnedProviderPath(std::string_view folder, std::string_view name, std::string_view extension);

// The path (as the core reads the value) names a file directly in the folder:
// "./FOLDER/FILE" or "FOLDER/FILE", FILE without "/", "\\" or NUL and neither
// "." nor "..".
bool isPinnedProviderPath(std::string_view folder, std::string_view path);

// The folders of the two kinds of providers.
inline constexpr std::string_view kRuleSetFolder = "ruleset";
inline constexpr std::string_view kProxyProviderFolder = "proxy_providers";

// In the rule-providers and proxy-providers sections, each provider's "path"
// (a block provider's line, or the entry of a provider written as a one-line
// flow map) that is not pinned becomes the provider's own file. Paths already
// in the folder stay, so a provider keeps the file it names there.
void pinProviderPathsInPlace(std::string& text);

}  // namespace omra
