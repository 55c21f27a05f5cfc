/*
 * Tells the desktop proxy detector whether GNOME's system proxy settings schema is installed, and
 * returns the name of the proxy store it detects.
 */
#include "bridge/proxy_desktop.h"

#include <gio/gio.h>

#include "sysproxy/desktop_proxy_kind.h"

namespace omra {

std::string thisProxyDesktopName() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  // Only whether the schema exists matters, so the looked-up reference is released at once.
  if (schema) g_settings_schema_unref(schema);
  return proxyDesktopName(detectProxyDesktop(factsOfThisDesktop(schema != nullptr)).kind);
}

}  // namespace omra
