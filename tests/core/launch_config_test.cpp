// What the package's launcher reads from the configuration it hands a core
// with network rights, and which configurations it refuses to hand it.
#include "launcher/launch_config.h"
#include "launcher/listen_address.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// The smallest TUN block; kSafe adds loopback-only listeners, and the rights test appends keys to
// it.
const std::string kTun = "tun:\n  enable: true\n  auto-route: true\n";
const std::string kSafe = "port: 7890\nallow-lan: false\nbind-address: 127.0.0.1\n"
                          "external-controller: 127.0.0.1:9090\n" + kTun;

// yes and On count as true, and enable may arrive through a merge key, alone or in a list; a
// string, a non-map tun, a sequence, unparsable text or empty text all give false.
TEST(LaunchConfig, TunIsOnlyWhatTheCoreReadsAsTrue) {
  const struct {
    const char* yaml;
    bool tun;
  } cases[] = {
      {"tun: {enable: true}", true},
      {"tun: {enable: yes}", true},
      {"tun:\n  enable: On\n", true},
      {"base: &b {enable: true}\ntun: {<<: *b}\n", true},
      {"base: &b {enable: true}\ntun: {<<: [*b]}\n", true},
      {"tun: {enable: false}", false},
      {"tun: {enable: \"maybe\"}", false},
      {"tun: true", false},
      {"tun: {enable: [true]}", false},
      {"tun: {enable: true", false},  // does not parse
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(launcher::tunEnabledIn(c.yaml), c.tun);
  }
}

// Every refusal names the offending key, which the test finds as a substring; merge keys at the
// top level or inside iptables still count.
TEST(LaunchConfig, ACoreWithRightsMayNotRunProgramsOrListenBeyondLoopback) {
  const struct {
    std::string extra;  // added to a safe TUN configuration
    const char* refusedFor;  // a word of the refusal; null: accepted
  } cases[] = {
      {"", nullptr},
      {"iptables: {enable: false}\n", nullptr},
      {"dns: {enable: true, listen: 127.0.0.1:1053}\n", nullptr},
      {"dns: {listen: '[::1]:53'}\n", nullptr},
      {"redir-port: 0\ntproxy-port: 0\n", nullptr},
      {"listeners: []\n", nullptr},
      {"iptables: {enable: true}\n", "iptables"},
      {"iptables: {enable: yes, inbound-interface: eth0}\n", "iptables"},
      {"x: &x {enable: true}\niptables: {<<: *x}\n", "iptables"},
      {"x: &x {iptables: {enable: true}}\n<<: *x\n", "iptables"},
      {"iptables: {enable: 1}\n", "iptables"},  // not a clear no
      {"tproxy-port: 7893\n", "tproxy-port"},
      {"redir-port: 7892\n", "redir-port"},
      {"dns: {listen: 0.0.0.0:53}\n", "dns.listen"},
      {"dns: {listen: ':53'}\n", "dns.listen"},
      {"dns: {listen: 'localhost:53'}\n", "dns.listen"},  // names are not trusted to resolve to loopback
      {"listeners: [{name: l, type: mixed, port: 1080}]\n", "listeners"},
      {"tunnels: [tcp/udp,127.0.0.1:6553,8.8.8.8:53,proxy]\n", "tunnels"},
      {"ss-config: ss://x\n", "ss-config"},
      {"tuic-server: {enable: true, listen: 0.0.0.0:443}\n", "tuic-server"},
      {"external-controller-tls: 0.0.0.0:9443\n", "external-controller-tls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto why = launcher::rightsRefusal(kSafe + c.extra);
    if (!c.refusedFor) {
      // The message after << is streamed only on failure, when why holds a value, so *why is
      // reached only then.
      EXPECT_FALSE(why) << *why;
      continue;
    }
    ASSERT_TRUE(why);
    EXPECT_NE(why->find(c.refusedFor), std::string::npos) << *why;
  }
  // Keys the safe configuration itself sets.
  EXPECT_TRUE(launcher::rightsRefusal("allow-lan: true\nbind-address: 127.0.0.1\n" + kTun));
  EXPECT_TRUE(launcher::rightsRefusal("external-controller: 0.0.0.0:9090\n" + kTun));
  EXPECT_TRUE(launcher::rightsRefusal("external-controller: :9090\n" + kTun));
  EXPECT_TRUE(launcher::rightsRefusal("tun: {enable: true, auto-redirect: true}\n"));
  EXPECT_TRUE(launcher::rightsRefusal("[not, a, map]"));
}

TEST(LaunchConfig, LoopbackListenAddressesAreNumericLoopbackWithAPort) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:9090", true}, {"127.8.9.10:1", true}, {"[::1]:53", true}, {"[::ffff:127.0.0.1]:53", true},
      {"0.0.0.0:53", false},    {":53", false},         {"[::]:53", false}, {"192.168.1.2:53", false},
      {"localhost:53", false},  {"127.0.0.1", false},   {"::1:53", false},  {"127.0.0.1:65536", false},
      {"127.0.0.1:-1", false},  {"127.1:53", false},    {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(launcher::loopbackListenAddress(c.address), c.loopback);
  }
}

// readOwnFile returns optional text and a problem string; a symbolic link fails with the loop
// error, so the link itself is not followed.
TEST(LaunchConfig, OnlyTheCallersOwnRegularFileIsReadAndNothingWaits) {
  test::TempDir dir;
  const fs::path own = dir / "config.yaml";
  test::writeText(own, kSafe);
  EXPECT_EQ(launcher::readOwnFile(own).text, kSafe);

  const fs::path link = dir / "link.yaml";
  fs::create_symlink(own, link);
  const fs::path fifo = dir / "fifo.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path file;
    const char* problem;
  } refused[] = {
      {link, "Too many levels of symbolic links"},
      {fifo, "not a regular file"},  // opened without waiting for a writer
      {dir.path(), "not a regular file"},
      {dir / "missing.yaml", "No such file"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.file);
    const auto read = launcher::readOwnFile(c.file);
    EXPECT_FALSE(read.text);
    EXPECT_NE(read.problem.find(c.problem), std::string::npos) << read.problem;
  }
  // Giving a file to uid 65534 needs root, so the ownership refusal is checked only then.
  if (::geteuid() == 0) {
    const fs::path foreign = dir / "foreign.yaml";
    test::writeText(foreign, kSafe);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_NE(launcher::readOwnFile(foreign).problem.find("another user"), std::string::npos);
  }
}

// sealedCopy returns a descriptor holding the text, and inheritedFilePath a path through which
// another process can read it.
TEST(LaunchConfig, TheCoresCopyHoldsTheTextAndCannotBeChanged) {
  const int fd = launcher::sealedCopy(kSafe);
  ASSERT_GE(fd, 0);
  const std::string path = launcher::inheritedFilePath(fd);
  EXPECT_EQ(test::readText(path), kSafe);
  // Neither through the descriptor nor by opening its path for writing.
  EXPECT_LT(::write(fd, "x", 1), 0);
  const int writer = ::open(path.c_str(), O_WRONLY);
  // Opening for writing may itself be refused; only a successful open is tried and must still fail
  // to write.
  if (writer >= 0) {
    EXPECT_LT(::write(writer, "x", 1), 0);
    ::close(writer);
  }
  // After both attempts the text must read back unchanged.
  EXPECT_EQ(test::readText(path), kSafe);
  ::close(fd);
}

}  // namespace
}  // namespace omra
