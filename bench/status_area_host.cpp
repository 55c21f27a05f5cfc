// A desktop's status area for the window benchmarks, on the session bus given
// as the argument: a StatusNotifierWatcher with a registered host, as Plasma's.
// It prints "item SERVICE/PATH" once an item has registered; each line "show"
// on its standard input clicks that item's menu entry "显示窗口" and prints
// "clicked MICROSECONDS" (wall clock) just before the click.
#include <glib.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "support/status_item_menu.h"
#include "support/status_notifier_watcher.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: status_area_host BUS-ADDRESS\n";
    return 2;
  }
  omra::test::StatusNotifierWatcher watcher(argv[1], true);
  GDBusConnection* bus = omra::test::connectAsHost(argv[1]);
  if (!bus) return 1;
  std::cout << "ready" << std::endl;
  std::string item;
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "show") continue;
    for (int i = 0; item.empty() && i < 300; ++i) {
      if (const auto items = watcher.items(); !items.empty()) item = items.front();
      if (item.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const size_t slash = item.find('/');
    if (slash == std::string::npos) {
      std::cout << "no item" << std::endl;
      continue;
    }
    const std::string service = item.substr(0, slash), path = item.substr(slash);
    const std::string menu = omra::test::itemProperty(bus, service, path, "Menu");
    const auto entries = omra::test::menuEntries(bus, service, menu);
    if (!entries.contains("显示窗口")) {
      std::cout << "no entry" << std::endl;
      continue;
    }
    std::cout << "clicked " << g_get_real_time() << std::endl;
    omra::test::clickMenuEntry(bus, service, menu, entries.at("显示窗口"));
  }
  g_object_unref(bus);
  return 0;
}
