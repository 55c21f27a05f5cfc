/*
 * Reads and judges the configuration a launcher hands to the core. readOwnFile reads a regular
 * file of the calling user, bounded in size, without following links or blocking. sealedCopy puts
 * text into a sealed memory file that the core can reach through inheritedFilePath's /proc/self/fd
 * path. tunEnabledIn and rightsRefusal parse the YAML with yaml-cpp and look keys up through merge
 * keys. rightsRefusal names the first setting that would let a core holding TUN rights run
 * programs or listen beyond loopback, or returns nothing when there is none.
 */
#include "launch_config.h"

#include "launcher/listen_address.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace omra::launcher {

namespace {

// Larger than any configuration the program writes by far.
constexpr off_t kMaxConfigBytes = 64 << 20;

// `map[key]`, looking through YAML merge keys (`<<: *base`) as the core's
// YAML decoder does; an undefined node when there is none.
YAML::Node field(const YAML::Node& map, const std::string& key, int depth = 0) {
  // The depth limit bounds recursion through chained or cyclic merges: past 16 levels the key
  // counts as absent.
  if (!map || !map.IsMap() || depth > 16) return YAML::Node(YAML::NodeType::Undefined);
  // A key written directly wins over any merged one.
  if (const YAML::Node direct = map[key]) return direct;
  const YAML::Node merged = map["<<"];
  if (!merged) return YAML::Node(YAML::NodeType::Undefined);
  if (merged.IsMap()) return field(merged, key, depth + 1);
  // With a list of merged maps, the first one holding the key wins.
  if (merged.IsSequence()) {
    for (const auto& item : merged) {
      if (const YAML::Node found = field(item, key, depth + 1)) return found;
    }
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

bool scalarIn(const YAML::Node& node, std::initializer_list<const char*> words) {
  if (!node || !node.IsScalar()) return false;
  const std::string& value = node.Scalar();
  for (const char* w : words) {
    if (value == w) return true;
  }
  return false;
}

// The spellings the core's decoder reads as a boolean.
bool clearlyTrue(const YAML::Node& node) {
  return scalarIn(node, {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON", "y", "Y"});
}
bool clearlyOff(const YAML::Node& node) {
  // Absent, null or empty count as off. A value like "1" is neither clearly on nor clearly off, so
  // tunEnabledIn reads no TUN and rightsRefusal refuses it.
  return !node || node.IsNull() || scalarIn(node, {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF", "n", "N", ""});
}
// Absent, null, 0 or empty means no listener is opened.
bool noPort(const YAML::Node& node) { return !node || node.IsNull() || scalarIn(node, {"0", ""}); }
bool nothingIn(const YAML::Node& node) {
  if (!node || node.IsNull()) return true;
  if (node.IsScalar()) return node.Scalar().empty();
  // For a map or sequence, empty means nothing is configured.
  return node.size() == 0;
}

std::optional<YAML::Node> parse(const std::string& yaml) {
  try {
    return YAML::Load(yaml);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

OwnFile readOwnFile(const std::filesystem::path& file) {
  // Not blocking: a FIFO in the file's place must not hold the launcher.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {std::nullopt, file.string() + ": " + std::strerror(errno)};
  struct stat st {};
  OwnFile result;
  if (::fstat(fd, &st) != 0) {
    result.problem = file.string() + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    result.problem = file.string() + " is not a regular file";
  } else if (st.st_uid != ::getuid()) {
    result.problem = file.string() + " belongs to another user";
  } else if (st.st_size > kMaxConfigBytes) {
    result.problem = file.string() + " is too large";
  } else {
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result.problem = file.string() + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) {
        result.text = std::move(text);
        break;
      }
      text.append(buffer.data(), static_cast<size_t>(n));
      if (text.size() > static_cast<size_t>(kMaxConfigBytes)) {
        result.problem = file.string() + " is too large";
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

int sealedCopy(const std::string& text) {
  // Created without MFD_CLOEXEC, so the descriptor stays open across exec; sealing must be allowed
  // here to be added later.
  const int fd = ::memfd_create("omra-core-config", MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // The seals fix the contents: no write, no growth, no shrinking, and no further seal changes. On
  // any failure the descriptor is closed and -1 returned.
  if (written != text.size() ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string inheritedFilePath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool tunEnabledIn(const std::string& yaml) {
  const auto root = parse(yaml);
  return root && clearlyTrue(field(field(*root, "tun"), "enable"));
}

std::optional<std::string> rightsRefusal(const std::string& yaml) {
  const auto parsed = parse(yaml);
  // A file that does not parse, or whose top is not a map, is refused outright.
  if (!parsed || !parsed->IsMap()) return "the configuration does not parse";
  const YAML::Node& root = *parsed;
  if (!clearlyOff(field(field(root, "iptables"), "enable"))) return "iptables makes the core run other programs";
  if (!clearlyOff(field(field(root, "tun"), "auto-redirect"))) {
    return "tun.auto-redirect can make the core run iptables";
  }
  for (const char* key : {"tproxy-port", "redir-port"}) {
    if (!noPort(field(root, key))) return std::string(key) + " opens a redirect listener";
  }
  if (!clearlyOff(field(root, "allow-lan"))) return "allow-lan makes the core listen beyond loopback";
  for (const char* key : {"external-controller", "external-controller-tls"}) {
    const YAML::Node address = field(root, key);
    // An absent or empty controller address opens nothing.
    if (nothingIn(address)) continue;
    if (!address.IsScalar() || !loopbackListenAddress(address.Scalar())) {
      return std::string(key) + " listens beyond loopback";
    }
  }
  const YAML::Node dnsListen = field(field(root, "dns"), "listen");
  if (!nothingIn(dnsListen) && (!dnsListen.IsScalar() || !loopbackListenAddress(dnsListen.Scalar()))) {
    return "dns.listen listens beyond loopback";
  }
  for (const char* key : {"listeners", "tunnels", "ss-config", "vmess-config"}) {
    if (!nothingIn(field(root, key))) return std::string(key) + " opens listeners of its own";
  }
  const YAML::Node tuicServer = field(root, "tuic-server");
  // A tuic-server block passes only when its enable is clearly off.
  if (!nothingIn(tuicServer) && !clearlyOff(field(tuicServer, "enable"))) return "tuic-server opens a listener";
  return std::nullopt;
}

}  // namespace omra::launcher
