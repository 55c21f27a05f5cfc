#include "supervisor/supervisor_application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <memory>

#include "base/files.h"
#include "supervisor/app_delegate.h"

namespace omra {

namespace {

// The session bus name that makes the program one instance per user session.
constexpr const char* kApplicationID = "com.omra.native";

struct SupervisorProcess {
  GtkApplication* application = nullptr;
  PlatformProfile profile;
  SupervisorObserver* observer = nullptr;
  std::string windowProgram;
  std::unique_ptr<AppDelegate> delegate;
};

// The first activation starts the program; a later one is a second launch,
// forwarded here by the session bus: the window comes forward.
void onActivate(GtkApplication* application, gpointer data) {
  auto* process = static_cast<SupervisorProcess*>(data);
  if (process->delegate) {
    process->delegate->showWindow();
    if (process->observer) process->observer->activatedAgain(*process->delegate);
    return;
  }
  // The process lives on with its status item while no window is shown.
  g_application_hold(G_APPLICATION(application));
  process->delegate = std::make_unique<AppDelegate>(std::move(process->profile), process->observer, application,
                                                    executableDirectory() / process->windowProgram);
  process->delegate->applicationDidFinishLaunching();
}

// SIGTERM, SIGINT and SIGHUP (the end of the desktop session) end the
// process through the normal termination.
gboolean onTerminateSignal(gpointer data) {
  auto* process = static_cast<SupervisorProcess*>(data);
  if (process->delegate) {
    process->delegate->quit();
  } else {
    g_application_quit(G_APPLICATION(process->application));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int runSupervisor(int argc, char** argv, PlatformProfile profile, SupervisorObserver* observer,
                  const std::string& windowProgram) {
  // Neither process draws with OpenGL: without this GDK loads Mesa and LLVM
  // (26 MB) at its start only to choose a visual. The window process, which
  // inherits it, sets the same itself (window_application). A GDK_GL the user
  // set is theirs.
  g_setenv("GDK_GL", "disable", FALSE);
  SupervisorProcess process;
  process.profile = std::move(profile);
  process.observer = observer;
  process.windowProgram = windowProgram;
  process.application = gtk_application_new(kApplicationID, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(process.application, "activate", G_CALLBACK(onActivate), &process);
  const guint signals[] = {g_unix_signal_add(SIGTERM, onTerminateSignal, &process),
                           g_unix_signal_add(SIGINT, onTerminateSignal, &process),
                           g_unix_signal_add(SIGHUP, onTerminateSignal, &process)};
  const int status = g_application_run(G_APPLICATION(process.application), argc, argv);
  for (guint id : signals) g_source_remove(id);
  if (process.delegate) {
    process.delegate->applicationWillTerminate();
    process.delegate.reset();
  }
  g_object_unref(process.application);
  return status;
}

}  // namespace omra
