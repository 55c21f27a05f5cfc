// Desktop services the page asks for: clipboard, links, the payment QR code,
// launch at login, and the removal of older releases' web storage.
#include <filesystem>

#include "base/utf8.h"
#include "bridge/call_arguments.h"
#include "bridge/desktop_services.h"
#include "bridge/external_links.h"
#include "bridge/launch_at_login.h"
#include "bridge/native_bridge.h"
#include "bridge/qr_code_image.h"
#include "logging/diagnostic_log.h"
#include "logging/redaction.h"
#include "state/file_guards.h"

namespace omra {

namespace {
// The QR text and the clipboard write are limited in bytes; clipboard text read back is cut by
// characters.
constexpr size_t kMaxQRCodeTextBytes = 8192;
constexpr size_t kMaxClipboardBytes = 65536;
constexpr size_t kMaxClipboardCharacters = 65536;

// The first `limit` characters (Unicode scalars) of UTF-8 text.
std::string firstCharacters(const std::string& text, size_t limit) {
  size_t pos = 0;
  // Each decodeUtf8 call moves `pos` past one scalar. With limit 1, "aé" stops at pos 1 and gives
  // "a"; with limit 2 it keeps all three bytes.
  for (size_t count = 0; count < limit && pos < text.size(); ++count) decodeUtf8(text, pos);
  return text.substr(0, pos);
}

bool existsNoFollow(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link at the path counts as present even if its
  // target is gone. An error other than absence gives a status whose exists() is false.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}
}  // namespace

void NativeBridge::setDesktopServices(std::weak_ptr<DesktopServices> services) {
  desktopServices_ = std::move(services);
}

void NativeBridge::registerDesktopCommands() {
  setCommand("clipboardRead", [this](const Json&, CommandReply reply) {
    auto services = desktopServices_.lock();
    if (!services) {
      // With no desktop services, the page gets the same answer as for an empty clipboard.
      std::move(reply).resolve("");  // no window, no clipboard
      return;
    }
    services->readClipboardText([reply = std::move(reply)](std::string text) mutable {
      std::move(reply).resolve(firstCharacters(text, kMaxClipboardCharacters));
    });
  });

  setCommand("clipboardWrite", [this](const Json& args, CommandReply reply) {
    const Json& text = firstArg(args);
    // Checked in bytes and before the services are looked up, so invalid text is rejected even
    // when there is no window.
    if (!text.is_string() || text.get_ref<const std::string&>().size() > kMaxClipboardBytes) {
      std::move(reply).reject(bridgeError(74, "invalid clipboard text"));
      return;
    }
    auto services = desktopServices_.lock();
    // Having no window gives false, not a rejection.
    std::move(reply).resolve(services ? services->writeClipboardText(text.get<std::string>()) : false);
  });

  setCommand("openExternal", [this](const Json& args, CommandReply reply) {
    std::string url;
    try {
      // Validated on the calling thread, so a bad URL is rejected at once; only the opening itself
      // is posted to the main thread.
      url = externalURLToOpen(firstArg(args));
    } catch (const Error& error) {
      std::move(reply).reject(error);
      return;
    }
    mainThread_.post([this, url = std::move(url), reply = std::move(reply)]() mutable {
      log_->log("native.openExternal: " + redactURLString(url));
      openWithDefaultApplication(url, profile_.openTool);
      std::move(reply).resolve(true);
    });
  });

  setCommand("makeQRCode", [](const Json& args, CommandReply reply) {
    const Json& text = firstArg(args);
    if (text.is_string()) {
      const auto& value = text.get_ref<const std::string&>();
      // Empty or oversized text falls through to the same rejection as a failed image.
      if (!value.empty() && value.size() <= kMaxQRCodeTextBytes) {
        if (auto image = makeQRCodeDataURL(value)) {
          std::move(reply).resolve(*image);
          return;
        }
      }
    }
    std::move(reply).reject(bridgeError(22, "unable to create payment QR code"));
  });

  setCommand("setAutoLaunch", [this](const Json& args, CommandReply reply) {
    const bool enabled = boolArg(firstArg(args));
    try {
      // The entry is written before the setting, so a failed write throws and leaves the stored
      // setting unchanged. The program is "omra" beside the resources folder.
      writeAutostartEntry(enabled, locations_.autostartEntryURL, locations_.resourcesURL.parent_path() / "omra");
      settings_.writeSetting("autoLaunch", enabled);
    } catch (const Error& error) {
      log_->log("native.autoLaunch.error: " + error.description());
      std::move(reply).reject(error);
      return;
    }
    log_->log(std::string("native.autoLaunch.set: ") + (enabled ? "true" : "false"));
    // Resolves with all settings, not just the flag.
    std::move(reply).resolve(settings_.readSettings());
  });

  setCommand("purgeLegacyWebStorage", [this](const Json&, CommandReply reply) {
    const auto marker = locations_.webStorageMigrationMarkerURL;
    auto services = desktopServices_.lock();
    // Done before, or nothing to remove it from (no web view): nothing happens.
    if (existsNoFollow(marker) || !services) {
      std::move(reply).resolve(false);
      return;
    }
    // The storage callback can run after the bridge is gone, so it holds only this weak pointer to
    // check before touching `this`.
    std::weak_ptr<const bool> alive = alive_;
    services->removeLocalAndSessionStorage([this, alive, marker, reply = std::move(reply)](bool removed) mutable {
      if (alive.expired()) return;  // the reply rejects as it goes
      // The marker only follows a removal that happened, so a failed one is tried again.
      if (removed && createSecureMarker(marker)) {
        log_->log("native.webStorage.sanitized");
        std::move(reply).resolve(true);
      } else {
        std::move(reply).reject(bridgeError(73, "secure web storage cleanup failed"));
      }
    });
  });
}

}  // namespace omra
