#pragma once
// The platform-neutral half of StaticAssetSchemeHandler: maps a "vezevure" URL
// to a file under the front end's dist directory and reads it. Anything that
// could leave the directory is refused. No GTK here; the scheme-handler glue
// lives in app_delegate.cpp.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace omra {

inline constexpr const char* kStaticAssetSchemeDomain = "StaticAssetScheme";

struct StaticAsset {
  std::filesystem::path file;
  std::string mimeType;
  std::string textEncodingName;  // always "utf-8"
  std::string bytes;
};

class StaticAssetSchemeHandler {
 public:
  explicit StaticAssetSchemeHandler(std::filesystem::path distURL) : distURL_(std::move(distURL)) {}

  // Answers one request. Throws Error: domain "StaticAssetScheme" code 1 (no
  // URL), 2 (a "." or ".." segment), 3 (outside the directory, no extension,
  // missing); a read failure of an existing file throws its POSIX error.
  StaticAsset load(const std::optional<std::string>& url) const;

  // The content type for a file extension, compared in lower case.
  static std::string mimeType(std::string_view extension);

  const std::filesystem::path& distURL() const { return distURL_; }

 private:
  std::filesystem::path distURL_;
};

}  // namespace omra
