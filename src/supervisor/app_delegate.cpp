#include "supervisor/app_delegate.h"

#include <libayatana-appindicator/app-indicator.h>

#include "base/files.h"
#include "state/locations.h"
#include "supervisor/supervisor_desktop_services.h"
#include "supervisor/window_page.h"
#include "window_link/window_messages.h"

namespace omra {

namespace {

constexpr const char* kTitle = "歐姆加速";

}  // namespace

AppDelegate::AppDelegate(PlatformProfile profile, SupervisorObserver* observer, GtkApplication* application,
                         std::filesystem::path windowExecutable)
    : profile_(std::move(profile)),
      observer_(observer),
      application_(application),
      window_(std::move(windowExecutable),
              WindowProcess::Events{[this](const Json& message) { windowMessage(message); }, [this] { windowGone(); }}),
      self_(std::make_shared<AppDelegate*>(this)) {
  desktopServices_ = std::make_shared<SupervisorDesktopServices>(window_);
}

AppDelegate::~AppDelegate() {
  *self_ = nullptr;
  if (bridgeStarter_.joinable()) bridgeStarter_.join();
  if (statusItemIdle_) g_source_remove(statusItemIdle_);
  window_.stop(0);
  page_.reset();
  desktopServices_.reset();
  // The indicator is left to the process exit: unreferencing it after the main
  // loop has ended makes libayatana disconnect handlers from objects already gone.
  statusItem_ = nullptr;
}

void AppDelegate::applicationDidFinishLaunching() {
  showWindow();
  startBridge();
}

// The bridge is made off the main thread: its start-up reads and repairs the
// stored files. The page's messages wait until it is handed over here.
void AppDelegate::startBridge() {
  std::weak_ptr<AppDelegate*> weakSelf = self_;
  bridgeStarter_ = std::thread([this, weakSelf] {
    if (observer_) observer_->bridgeStarting();
    startedBridge_ = std::make_unique<NativeBridge>(profile_, mainThread_);
    mainThread_.post([weakSelf] {
      if (auto self = weakSelf.lock(); self && *self) (*self)->bridgeStarted();
    });
  });
}

// Joins the starting thread (which orders its writes before ours) and takes
// the bridge it made, once.
void AppDelegate::takeStartedBridge() {
  if (bridgeStarter_.joinable()) bridgeStarter_.join();
  if (!bridge_) bridge_ = std::move(startedBridge_);
}

void AppDelegate::bridgeStarted() {
  takeStartedBridge();
  if (!bridge_ || terminated_) return;
  if (observer_) observer_->bridgeReady(*this);

  bridge_->setPageHost(page_);
  bridge_->setDesktopServices(desktopServices_);
  std::weak_ptr<AppDelegate*> weakSelf = self_;
  bridge_->setPageReadyHandler([weakSelf] {
    if (auto self = weakSelf.lock(); self && *self) (*self)->window_.send(Json{{"type", window_link::kReveal}});
  });
  bridge_->setConnectionStateHandler([weakSelf](bool connected) {
    if (auto self = weakSelf.lock(); self && *self) (*self)->showConnectionState(connected);
  });
  // The status item (its bus connection, icons and menu) once the main loop
  // is idle: off the way to the page's first answers.
  statusItemIdle_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<AppDelegate*>(data);
        self->statusItemIdle_ = 0;
        self->setupStatusItem();
        return G_SOURCE_REMOVE;
      },
      this);
  bridge_->restoreProxyIfNeeded();

  std::vector<BridgeMessage> waiting;
  waiting.swap(waitingMessages_);
  for (auto& message : waiting) deliver(message);
}

void AppDelegate::showWindow() {
  if (terminated_) return;
  if (window_.running()) {
    window_.send(Json{{"type", window_link::kPresent}});
    return;
  }
  const Json hello{{"type", window_link::kHello},
                   {"dist", Locations::derive(profile_.home, profile_.resources).distURL.string()},
                   {"openTool", profile_.openTool.string()},
                   {"window", windowsStarted_ + 1}};
  if (!window_.start(hello)) return;
  ++windowsStarted_;
  page_ = std::make_shared<WindowPage>(window_);
  if (bridge_) bridge_->setPageHost(page_);
  if (observer_) observer_->windowStarted(*this, windowsStarted_);
}

void AppDelegate::toggleWindow() {
  if (window_.running()) {
    window_.send(Json{{"type", window_link::kClose}});
  } else {
    showWindow();
  }
}

void AppDelegate::windowMessage(const Json& message) {
  const Json& type = message.contains("type") ? message["type"] : Json();
  if (type == window_link::kMessage) {
    auto bridgeMessage = bridgeMessageFromLink(message);
    if (!bridgeMessage) return;
    if (!bridge_) {
      if (observer_) observer_->messageWaiting(*bridgeMessage);
      waitingMessages_.push_back(std::move(*bridgeMessage));
      return;
    }
    deliver(*bridgeMessage);
  } else if (type == window_link::kStorageCleared) {
    desktopServices_->storageCleared(message);
  }
  // "closed" needs nothing here: a hidden window's process ends, and its
  // link closes with it.
}

// The window process has ended (closed, crashed or killed): its page, its
// waiting calls and its pending removals go with it; the program runs on.
void AppDelegate::windowGone() {
  page_.reset();
  waitingMessages_.clear();
  desktopServices_->windowGone();
  if (observer_) observer_->windowEnded(*this);
}

void AppDelegate::deliver(const BridgeMessage& message) {
  if (observer_ && page_ && observer_->interceptMessage(message, *page_)) return;
  bridge_->receive(message);
}

void AppDelegate::setupStatusItem() {
  auto* indicator = app_indicator_new("omra", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  statusItem_ = G_OBJECT(indicator);
  showConnectionState(bridge_->systemProxyFlags().enabledByApp());
  app_indicator_set_title(indicator, kTitle);

  statusMenu_ = gtk_menu_new();
  GtkWidget* show = gtk_menu_item_new_with_label("显示窗口");
  GtkWidget* quitItem = gtk_menu_item_new_with_label("退出");
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(statusMenu_), accelerators);
  gtk_widget_add_accelerator(quitItem, "activate", accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  g_object_unref(accelerators);
  g_signal_connect(show, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                     static_cast<AppDelegate*>(self)->showWindow();
                   }),
                   this);
  g_signal_connect(quitItem, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                     static_cast<AppDelegate*>(self)->quit();
                   }),
                   this);
  gtk_menu_shell_append(GTK_MENU_SHELL(statusMenu_), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(statusMenu_), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(statusMenu_), quitItem);
  gtk_widget_show_all(statusMenu_);
  app_indicator_set_menu(indicator, GTK_MENU(statusMenu_));
  // An indicator opens its menu on click; the middle click toggles the window.
  GtkWidget* toggle = gtk_menu_item_new_with_label("toggle");
  g_signal_connect(toggle, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                     static_cast<AppDelegate*>(self)->toggleWindow();
                   }),
                   this);
  g_object_ref_sink(toggle);
  g_object_set_data_full(G_OBJECT(indicator), "omra-toggle", toggle, g_object_unref);
  app_indicator_set_secondary_activate_target(indicator, toggle);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

// Two icons: connected (the program has the desktop's proxy on) and not;
// without the icon files, the title "OM".
void AppDelegate::showConnectionState(bool connected) {
  auto* indicator = APP_INDICATOR(statusItem_);
  if (!indicator) return;
  const auto icon = bridge_->locations().resourcesURL / (connected ? "iconOn@2x.png" : "iconOff@2x.png");
  const char* description = connected ? "已连接" : "未连接";
  std::error_code ec;
  if (std::filesystem::is_regular_file(icon, ec)) {
    app_indicator_set_icon_full(indicator, icon.c_str(), description);
    app_indicator_set_label(indicator, "", "");
  } else {
    app_indicator_set_label(indicator, "OM", "OM");
  }
  if (observer_) observer_->connectionStateShown(*this, connected);
}

void AppDelegate::quit() {
  applicationWillTerminate();
  if (application_) {
    g_application_quit(G_APPLICATION(application_));
  } else {
    gtk_main_quit();
  }
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  takeStartedBridge();  // a bridge still starting is shut down too
  terminated_ = true;
  if (bridge_) bridge_->shutdown();
  window_.stop(0);
}

}  // namespace omra
