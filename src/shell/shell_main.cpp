// The GTK/WebKitGTK application: one window hosting the front end, a status item.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <iostream>

#include "base/files.h"
#include "base/json.h"
#include "shell/app_delegate.h"
#include "shell/shell_test_hooks.h"

namespace {

omra::AppDelegate* gDelegate = nullptr;

// SIGTERM, SIGINT and SIGHUP (the end of the desktop session) end the
// process through the normal termination.
gboolean onTerminateSignal(gpointer) {
  if (gDelegate) gDelegate->quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const auto hooks = omra::ShellTestHooks::fromEnvironment();
  omra::PlatformProfile profile;
  try {
    profile = omra::PlatformProfile::linuxDefaults();
    if (hooks.profile) {
      auto bytes = omra::readFileBytes(*hooks.profile);
      if (!bytes) throw std::runtime_error("cannot read profile " + hooks.profile->string());
      omra::Json json = omra::Json::parse(*bytes, nullptr, false);
      if (json.is_discarded()) throw std::runtime_error("profile " + hooks.profile->string() + " is not JSON");
      profile = omra::PlatformProfile::fromJson(json, std::filesystem::absolute(*hooks.profile).parent_path());
    }
  } catch (const std::exception& e) {
    std::cerr << "omra: " << e.what() << '\n';
    return 2;
  }

  omra::AppDelegate delegate(std::move(profile), hooks);
  gDelegate = &delegate;
  g_unix_signal_add(SIGTERM, onTerminateSignal, nullptr);
  g_unix_signal_add(SIGINT, onTerminateSignal, nullptr);
  g_unix_signal_add(SIGHUP, onTerminateSignal, nullptr);
  delegate.applicationDidFinishLaunching();
  gtk_main();
  delegate.applicationWillTerminate();
  gDelegate = nullptr;
  return 0;
}
