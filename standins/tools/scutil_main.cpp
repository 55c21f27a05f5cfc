// Stand-in for macOS's scutil, over the Linux desktop's proxy settings.
//   scutil --proxy   the proxy configuration the desktop uses now, in
//                    scutil's dictionary format
#include <cstdio>
#include <string>

#include "desktop_proxy_store.h"

using namespace standin;

namespace {

// A kind that is off prints only its Enable line with 0; port and host follow only when it is in
// use.
void printKind(const char* prefix, const DesktopProxy& desktop, ProxyKind kind) {
  const bool inUse = kindInUse(desktop, kind);
  std::printf("  %sEnable : %d\n", prefix, inUse ? 1 : 0);
  if (!inUse) return;
  std::printf("  %sPort : %d\n", prefix, desktop.at(kind).port);
  std::printf("  %sProxy : %s\n", prefix, desktop.at(kind).host.c_str());
}

int printProxy() {
  std::string error;
  auto store = DesktopProxyStore::open(error);
  if (!store) {
    std::fprintf(stderr, "scutil: %s\n", error.c_str());
    return 1;
  }
  // Only the desktop's keys are read, not the overlay, so the parked servers of switched-off kinds
  // never appear here.
  const DesktopProxy desktop = store->read();
  std::printf("<dictionary> {\n");
  // The exception list is left out when the desktop ignores no hosts; its entries are numbered
  // from 0.
  if (!desktop.ignoreHosts.empty()) {
    std::printf("  ExceptionsList : <array> {\n");
    for (size_t i = 0; i < desktop.ignoreHosts.size(); ++i) {
      std::printf("    %zu : %s\n", i, desktop.ignoreHosts[i].c_str());
    }
    std::printf("  }\n");
  }
  printKind("HTTP", desktop, ProxyKind::Web);
  printKind("HTTPS", desktop, ProxyKind::SecureWeb);
  // The autoconfig URL is printed only in auto mode, and only when one is set.
  const bool automatic = desktop.mode == "auto";
  std::printf("  ProxyAutoConfigEnable : %d\n", automatic ? 1 : 0);
  if (automatic && !desktop.autoconfigURL.empty()) {
    std::printf("  ProxyAutoConfigURLString : %s\n", desktop.autoconfigURL.c_str());
  }
  printKind("SOCKS", desktop, ProxyKind::Socks);
  std::printf("}\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--proxy") return printProxy();
  std::fprintf(stderr, "usage: scutil --proxy\n");
  return 1;
}
