#pragma once
// `proxy-providers` read as far as the core's check reads them: the reserved
// name, the provider's `type`, its health check's expected statuses, its
// filters, where its file lies, and an inline provider's proxies. Nothing is
// fetched or read from disk: the check loads no provider.
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <optional>
#include <string>

namespace standin {

// The first problem with the section, in the core's words, or nothing.
std::optional<std::string> proxyProvidersProblem(const YAML::Node& providers, const std::filesystem::path& home);

}  // namespace standin
