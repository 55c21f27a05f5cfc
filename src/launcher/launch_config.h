#pragma once
// The configuration a launcher hands its core, read once, and what a core
// holding network rights may be asked to do by it. Pure functions but for
// the one read; the launcher's own thread.
#include <filesystem>
#include <optional>
#include <string>

namespace omra::launcher {

// The text of `file` when it is the caller's own regular file (not a link,
// not a FIFO, not another user's), at most a few MiB; otherwise why not.
struct OwnFile {
  std::optional<std::string> text;
  std::string problem;
};
OwnFile readOwnFile(const std::filesystem::path& file);

// A sealed in-memory copy of `text` that the next exec inherits, so the core
// reads exactly what was checked, at start and at every reload, through
// "/proc/self/fd/N" (`inheritedFilePath`). -1 when the kernel refused.
int sealedCopy(const std::string& text);
std::string inheritedFilePath(int fd);

// Whether the configuration enables TUN (`tun: {enable: true}`, merge keys
// included). A text that does not parse says no: the core reports it itself.
bool tunEnabledIn(const std::string& yaml);

// Why a core holding network rights must not run this configuration: it
// would run other programs (`iptables`, `tun.auto-redirect`, which falls
// back to iptables) or listen beyond loopback (a non-loopback controller,
// `allow-lan`, redirect and TProxy ports, `dns.listen`, extra listeners and
// servers). Nothing when it may.
std::optional<std::string> rightsRefusal(const std::string& yaml);

}  // namespace omra::launcher
