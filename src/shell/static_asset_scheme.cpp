/*
 * Serves files for the front end's URL scheme: load takes a request URL, turns its decoded path
 * into a file under distURL_, and returns the file's bytes with a content type chosen by mimeType
 * from the extension. An empty path or "/" means the shell page. Each refusal is thrown as an
 * Error built by assetError, and read failures of a found file are thrown as POSIX errors.
 */
#include "shell/static_asset_scheme.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <vector>

#include "base/text.h"
#include "state/constants.h"

namespace omra {

namespace {

Error assetError(int code) {
  static const char* const kDescriptions[] = {"", "the request has no URL",
                                              "the path contains a \".\" or \"..\" segment",
                                              "the file is outside the front end, has no extension, or does not exist"};
  // The code indexes the table directly, and load throws only codes 1 to 3.
  return Error(kStaticAssetSchemeDomain, code, kDescriptions[code]);
}

std::string readWholeFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw errnoError(errno, file.string());
  std::string bytes;
  char buffer[65536];
  // A read cut short by a signal (EINTR) is retried. The descriptor is closed before a throw so
  // that a failed read does not leak it.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      throw errnoError(err, file.string());
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string StaticAssetSchemeHandler::mimeType(std::string_view extension) {
  const std::string ext = toLowerCase(extension);
  if (ext == "html") return "text/html";
  if (ext == "js") return "application/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

StaticAsset StaticAssetSchemeHandler::load(const std::optional<std::string>& url) const {
  if (!url) throw assetError(1);
  auto parsed = boost::urls::parse_uri(*url);
  if (!parsed) throw assetError(1);

  std::string path = parsed->path();  // percent-decoded
  if (path.empty() || path == "/") path = kShellPagePath;

  std::vector<std::string> segments;
  size_t start = 0;
  // The loop runs while start <= size so the text after the last slash is kept, and empty pieces
  // are dropped. For "/a//b.js" (size 8) it yields "a" (0 to 2) and "b.js" (4 to 8), then stops at
  // start 9.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (const auto& segment : segments) {
    if (segment == "." || segment == "..") throw assetError(2);
  }
  // A decoded NUL would cut the path short at the system call.
  if (path.find('\0') != std::string::npos) throw assetError(3);

  std::filesystem::path file = distURL_;
  for (const auto& segment : segments) file /= segment;
  file = file.lexically_normal();
  std::string root = distURL_.lexically_normal().string();
  // The trailing slash keeps a sibling such as "/srv/dist2/x.js" from passing the prefix test for
  // "/srv/dist".
  if (root.empty() || root.back() != '/') root += '/';

  const std::string fileText = file.string();
  std::string extension = file.extension().string();
  // For "app.js", extension() gives ".js" and this leaves "js". A name with no dot gives an empty
  // extension and is refused below.
  if (!extension.empty()) extension.erase(0, 1);  // the leading dot
  std::error_code ec;
  // The error_code overload does not throw, so a failed existence check counts as missing.
  if (fileText.compare(0, root.size(), root) != 0 || extension.empty() || !std::filesystem::exists(file, ec)) {
    throw assetError(3);
  }

  StaticAsset asset;
  asset.bytes = readWholeFile(file);
  asset.file = std::move(file);
  asset.mimeType = mimeType(extension);
  asset.textEncodingName = "utf-8";
  return asset;
}

}  // namespace omra
