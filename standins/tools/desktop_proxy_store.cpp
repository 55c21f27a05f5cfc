/*
 * Reads and writes the desktop's proxy setting through GSettings handles for the root proxy schema
 * and its three per-kind children, writing back only keys that changed, and keeps a JSON overlay
 * file in the user's configuration directory. On Plasma, open also attaches a KioslavercStore.
 * commit then writes in a fixed order: the overlay file, then GSettings, then kioslaverc. A
 * KioRecord kept inside the overlay remembers the user's kioslaverc values and what the tools last
 * wrote. readKioRecord rereads the file on each call, so commit always sees the record stored by
 * the previous run.
 */
#include "desktop_proxy_store.h"

#include <gio/gio.h>

#include <array>

#include "sysproxy/desktop_proxy_kind.h"

namespace standin {

namespace {

constexpr const char* kRootSchema = "org.gnome.system.proxy";
// read and write index this array with static_cast<size_t>(ProxyKind), so its order must match
// that enum's; read also takes use-authentication from element 0.
constexpr std::array<const char*, 3> kKindSchemas{"org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                                                  "org.gnome.system.proxy.socks"};

GSettingsSchema* lookupSchema(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // The TRUE argument searches parent sources too; the result is null when there is no default
  // source or the schema is not installed, and open turns that into its error.
  return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

// Takes ownership of a GLib-allocated string and frees it; a null string becomes "".
std::string takeString(gchar* text) {
  std::string value = text ? text : "";
  g_free(text);
  return value;
}

// Plasma's store when this is a Plasma desktop whose kwriteconfig is
// installed, or when the tools still hold kioslaverc keys of the user's
// (whatever the desktop says now, they go back).
std::unique_ptr<KioslavercStore> openKioslaverc(bool holdsKioKeys) {
  omra::DesktopFacts facts = omra::factsOfThisDesktop(true);
  omra::ProxyDesktop desktop = omra::detectProxyDesktop(facts);
  if (desktop.kind != omra::ProxyDesktopKind::Kde && holdsKioKeys) {
    facts.currentDesktop = "KDE";
    desktop = omra::detectProxyDesktop(facts);
  }
  // Also null when no kwriteconfig tool was found, and commit then handles the desktop through
  // GSettings alone.
  if (desktop.kind != omra::ProxyDesktopKind::Kde || desktop.kdeTool.empty()) return nullptr;
  return std::make_unique<KioslavercStore>(desktop.kdeTool);
}

}  // namespace

// Owns one reference to each of the four GSettings objects; the destructor releases only those
// that were created, so open can return early after a partial failure.
struct DesktopProxyStore::Schemas {
  GSettings* root = nullptr;
  std::array<GSettings*, 3> kinds{};
  ~Schemas() {
    if (root) g_object_unref(root);
    for (GSettings* kind : kinds) {
      if (kind) g_object_unref(kind);
    }
  }
};

std::unique_ptr<DesktopProxyStore> DesktopProxyStore::open(std::string& error) {
  auto schemas = std::make_unique<Schemas>();
  auto create = [&](const char* id) -> GSettings* {
    GSettingsSchema* schema = lookupSchema(id);
    if (!schema) return nullptr;
    // g_settings_new_full keeps its own reference to the schema, so the reference from the lookup
    // is dropped here.
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return settings;
  };
  schemas->root = create(kRootSchema);
  for (size_t i = 0; i < kKindSchemas.size(); ++i) schemas->kinds[i] = create(kKindSchemas[i]);
  // All four are required because read and write use every handle without checking it.
  if (!schemas->root || !schemas->kinds[0] || !schemas->kinds[1] || !schemas->kinds[2]) {
    error = "the desktop's proxy settings (org.gnome.system.proxy) are not installed";
    return nullptr;
  }
  // The store is built before kio_ is set because readKioRecord needs a constructed object, and
  // whether a record exists decides how openKioslaverc detects the desktop.
  auto store = std::unique_ptr<DesktopProxyStore>(new DesktopProxyStore(std::move(schemas), nullptr));
  store->kio_ = openKioslaverc(store->readKioRecord().has_value());
  return store;
}

DesktopProxyStore::DesktopProxyStore(std::unique_ptr<Schemas> schemas, std::unique_ptr<KioslavercStore> kio)
    : schemas_(std::move(schemas)), kio_(std::move(kio)) {}
DesktopProxyStore::~DesktopProxyStore() = default;

DesktopProxy DesktopProxyStore::read() const {
  DesktopProxy desktop;
  desktop.mode = takeString(g_settings_get_string(schemas_->root, "mode"));
  desktop.autoconfigURL = takeString(g_settings_get_string(schemas_->root, "autoconfig-url"));
  gchar** hosts = g_settings_get_strv(schemas_->root, "ignore-hosts");
  // A null or empty strv adds no hosts; write never changes ignore-hosts.
  for (gchar** host = hosts; host && *host; ++host) desktop.ignoreHosts.emplace_back(*host);
  g_strfreev(hosts);
  for (ProxyKind kind : kAllProxyKinds) {
    GSettings* settings = schemas_->kinds[static_cast<size_t>(kind)];
    desktop.at(kind).host = takeString(g_settings_get_string(settings, "host"));
    desktop.at(kind).port = g_settings_get_int(settings, "port");
  }
  // Authentication is taken from the http child alone.
  desktop.useAuthentication = g_settings_get_boolean(schemas_->kinds[0], "use-authentication");
  return desktop;
}

void DesktopProxyStore::write(const DesktopProxy& before, const DesktopProxy& after) {
  auto writeMode = [&] {
    if (before.mode != after.mode) g_settings_set_string(schemas_->root, "mode", after.mode.c_str());
  };
  auto writeKinds = [&] {
    for (ProxyKind kind : kAllProxyKinds) {
      GSettings* settings = schemas_->kinds[static_cast<size_t>(kind)];
      const HostPort& old = before.at(kind);
      const HostPort& now = after.at(kind);
      if (old == now) continue;
      // Delaying gathers host and port into one apply, so a reader never sees a new host paired
      // with an old port.
      g_settings_delay(settings);
      if (old.host != now.host) g_settings_set_string(settings, "host", now.host.c_str());
      if (old.port != now.port) g_settings_set_int(settings, "port", now.port);
      g_settings_apply(settings);
    }
  };
  // Hosts go in before manual mode puts them into use, and out after it ends.
  if (after.mode == "manual") {
    writeKinds();
    writeMode();
  } else {
    writeMode();
    writeKinds();
  }
  // Blocks until pending writes reach the backend, so the kioslaverc write that commit does next
  // comes after GSettings is stored.
  g_settings_sync();
}

std::filesystem::path DesktopProxyStore::overlayPath() const {
  return std::filesystem::path(g_get_user_config_dir()) / "omra-standin-tools" / "proxy-overlay.json";
}

namespace {

nlohmann::json readJsonFile(const std::filesystem::path& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  // A missing or unreadable file gives a null value, and text that fails to parse gives a
  // discarded value (exceptions are off); callers treat both as non-objects.
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return nullptr;
  const std::string text(contents, length);
  g_free(contents);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace

ProxyOverlay DesktopProxyStore::readOverlay() const { return overlayFromJson(readJsonFile(overlayPath())); }

std::optional<KioRecord> DesktopProxyStore::readKioRecord() const {
  const nlohmann::json json = readJsonFile(overlayPath());
  // A missing "kio" key gives no record, and kioRecordFromJson also returns none when the record
  // is malformed.
  if (!json.is_object() || !json.contains("kio")) return std::nullopt;
  return kioRecordFromJson(json["kio"]);
}

std::optional<std::string> DesktopProxyStore::commit(const DesktopProxy& before, const DesktopProxy& after,
                                                     bool heldBefore, const ProxyOverlay& overlay) {
  std::string error;
  std::optional<KioRecord> record = kio_ ? readKioRecord() : std::nullopt;
  // Writes the saved values back, removes the file when the tools created it and it ended up
  // empty, rereads the file so `current` matches it, and drops the record so the next overlay
  // write leaves it out.
  auto giveBackKio = [&](KioProxyKeys& current) -> bool {
    if (!kio_->write(current, kioKeysToRestore(*record, current), error)) return false;
    if (!record->fileExisted) kio_->removeIfEmpty();
    current = kio_->read();
    record.reset();
    return true;
  };

  if (!kio_ || !toolsHoldDesktop(overlay)) {
    // Plasma's keys go back before GSettings stops pointing at the program.
    if (record) {
      KioProxyKeys current = kio_->read();
      if (!giveBackKio(current)) return error;
      kio_->announce();
    }
    // The overlay loses its record only after the keys were given back, so a run stopped before
    // this point still finds the record next time.
    if (!writeOverlay(overlay, std::nullopt, error)) return error;
    write(before, after);
    return std::nullopt;
  }

  KioProxyKeys current = kio_->read();
  // A record the tools did not hold the proxy with is left from a run cut
  // short: give back what it wrote, then start from the user's keys as they are.
  if (record && !heldBefore && !giveBackKio(current)) return error;
  // On the first hold, saved is every key as it stands now (absent keys as none), written is empty
  // and fileExisted records whether there was a file.
  if (!record) record = KioRecord{current, {}, kio_->exists()};
  // A key that no longer shows what the tools wrote was set by the user (or
  // never written): that value is what goes back in the end.
  for (const auto& [key, written] : record->written) {
    if (current[key] != written) record->saved[key] = current[key];
  }
  const KioProxyKeys target = kioKeysFor(after);
  record->written = target;
  // The record, already holding the new target, is stored before anything else is written, so a
  // stopped run leaves keys the record knows about.
  if (!writeOverlay(overlay, record, error)) return error;
  write(before, after);
  // Only the keys that differ from `current` are written.
  if (!kio_->write(current, target, error)) return error;
  kio_->announce();
  return std::nullopt;
}

bool DesktopProxyStore::writeOverlay(const ProxyOverlay& overlay, const std::optional<KioRecord>& kio,
                                     std::string& error) const {
  const std::filesystem::path path = overlayPath();
  // An empty overlay with no record removes the file; a file that is already missing is fine.
  if (overlay.empty() && !kio) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return true;
  }
  // The directory is created private to the user (0700) and the file is written with mode 0600.
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0) {
    error = "cannot create " + path.parent_path().string();
    return false;
  }
  nlohmann::json json = overlayToJson(overlay);
  if (kio) json["kio"] = kioRecordToJson(*kio);
  const std::string text = json.dump() + "\n";
  GError* failure = nullptr;
  // Written to a temporary file and renamed over the old one.
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &failure)) {
    error = failure ? failure->message : "cannot write the overlay file";
    g_clear_error(&failure);
    return false;
  }
  return true;
}

}  // namespace standin
