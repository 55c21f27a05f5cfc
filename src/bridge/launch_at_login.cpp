/*
 * Builds launch-at-login entries and writes or removes the XDG one on disk. The macOS launch agent
 * is plain XML with the bundle path escaped. autostartEntryText quotes the program path in two
 * layers: one for Exec argument splitting and one for the desktop-entry string value.
 * writeAutostartEntry creates the folder, then writes the entry atomically or removes it.
 */
#include "bridge/launch_at_login.h"

#include <cerrno>

#include "base/error.h"
#include "base/files.h"

namespace omra {

std::string escapePlistString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // One pass over the input, so the entities it inserts are never scanned again.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string launchAgentText(const std::string& appBundlePath) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "  <key>Label</key>\n"
         "  <string>com.omra.native</string>\n"
         "  <key>ProgramArguments</key>\n"
         "  <array>\n"
         "    <string>/usr/bin/open</string>\n"
         "    <string>" +
         escapePlistString(appBundlePath) +
         "</string>\n"
         "  </array>\n"
         "  <key>RunAtLoad</key>\n"
         "  <true/>\n"
         "</dict>\n"
         "</plist>";
}

std::string autostartEntryText(const std::filesystem::path& executable) {
  // The Exec value: the path as one quoted argument (", `, $ and \ escaped
  // inside the quotes), "%" doubled for field codes, then every backslash
  // escaped again as the value of a desktop-entry string.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    // A line break would end the Exec line early, so it is refused with EINVAL.
    if (c == '\n' || c == '\r') throw errnoError(EINVAL, "the program's path in an autostart entry");
    // Traced for /opt/a$b%c: the first layer gives "/opt/a\$b%%c" in quotes. The second layer then
    // doubles the backslash, so the final Exec value is "/opt/a\\$b%%c" in quotes.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  std::string exec;
  for (char c : quoted) {
    if (c == '\\') exec += '\\';
    exec += c;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=歐姆加速\n"
         "Exec=" +
         exec +
         "\n"
         "Icon=omra\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void writeAutostartEntry(bool enabled, const std::filesystem::path& entryURL,
                         const std::filesystem::path& executable) {
  std::error_code ec;
  // The folder is created even when disabling, so a creation failure throws in both modes.
  std::filesystem::create_directories(entryURL.parent_path(), ec);
  if (ec) throw errnoError(ec.value(), "create " + entryURL.parent_path().string());
  if (enabled) {
    writeFileAtomically(entryURL, autostartEntryText(executable));
    return;
  }
  // symlink_status means a link at the entry path is itself removed, not its target. remove
  // returning false with no error means nothing was there, which is not an error.
  if (std::filesystem::exists(std::filesystem::symlink_status(entryURL, ec))) {
    if (!std::filesystem::remove(entryURL, ec) && ec) {
      throw errnoError(ec.value(), "remove " + entryURL.string());
    }
  }
}

}  // namespace omra
