#include "service/host_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace omra {
namespace {

struct HostCase {
  std::string host;
  bool unsafe;
};

TEST(IsUnsafeRemoteHost, Table) {
  const std::vector<HostCase> cases = {
      // Local names.
      {"localhost", true},
      {"LOCALHOST", true},
      {"printer.local", true},
      {"app.localhost", true},
      {"localhost.", true},
      {"printer.local.", true},
      {"localhost.example.com", false},
      {"notlocal", false},
      // IPv6 loopback and friends.
      {"::1", true},
      {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::]", true},
      {"::", true},
      {"[fe80::1]", true},
      {"fe80::1%25eth0", true},
      {"[FE80::1]", true},
      {"[fd12:3456::1]", true},
      {"[fc00::1]", true},
      {"fdroid.org", true},  // merely begins with "fd"
      {"fcbarcelona.com", true},
      {"[2001:4860:4860::8888]", false},
      // The whole of fe80::/10 and fec0::/10, multicast, and NAT64 and 6to4
      // forms of refused IPv4 addresses, in any spelling.
      {"[fe90::1]", true},
      {"[febf:ffff::1]", true},
      {"[fec0::1]", true},
      {"[feff::1]", true},
      {"[fe7f::1]", false},
      {"[ff02::1]", true},
      {"[ff0e::abcd]", true},
      {"[64:ff9b::7f00:1]", true},       // 127.0.0.1
      {"[64:ff9b::10.1.2.3]", true},
      {"[64:ff9b::c612:1]", true},       // 198.18.0.1
      {"[64:ff9b::5db8:d822]", false},   // 93.184.216.34
      {"[2002:c0a8:0101::1]", true},     // 192.168.1.1
      {"[2002:0a00:0001::]", true},      // 10.0.0.1
      {"[2002:5db8:d822::1]", false},
      // The core's fake-IP range, 198.18.0.0/15.
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"198.17.255.255", false},
      {"198.20.0.1", false},
      {"3323068417", true},  // 198.18.0.1 as one number
      // IPv4-mapped and IPv4-compatible IPv6.
      {"[::ffff:127.0.0.1]", true},
      {"[::ffff:7f00:1]", true},
      {"[::ffff:10.1.2.3]", true},
      {"[::ffff:c0a8:101]", true},
      {"[::127.0.0.1]", true},
      {"[::ffff:8.8.8.8]", false},
      {"[::8.8.8.8]", false},
      // Dotted IPv4, each refused range and its neighbours.
      {"0.0.0.0", true},
      {"10.0.0.1", true},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"169.254.169.254", true},
      {"169.253.1.1", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.15.0.1", false},
      {"172.32.0.1", false},
      {"192.168.1.1", true},
      {"192.169.1.1", false},
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.63.0.1", false},
      {"100.128.0.1", false},
      {"224.0.0.1", true},
      {"255.255.255.255", true},
      {"223.255.255.255", false},
      {"8.8.8.8", false},
      {"127.0.0.1.", true},
      // Other spellings of refused addresses.
      {"2130706433", true},       // 127.0.0.1 as one number
      {"0x7f000001", true},
      {"017700000001", true},     // octal
      {"0177.0.0.1", true},
      {"0x7f.1", true},
      {"0x7F.0.0.1", true},
      {"127.1", true},
      {"127.0.1", true},
      {"10.1", true},
      {"0", true},
      {"0x0", true},
      {"3232235777", true},       // 192.168.1.1
      {"0xa9.0xfe.0xa9.0xfe", true},
      {"010.0.0.1", true},        // read as decimal 10 or as octal 8: refused either way
      {"134744072", false},       // 8.8.8.8 as one number
      {"0x08.0x08.0x08.0x08", false},
      // Texts that end in a number but are no address.
      {"127.0.0.256", true},
      {"1.2.3.4.5", true},
      {"4294967296", true},
      {"example.123", true},
      {"09.1.1.1", true},
      // Full-width digits and dots fold to the address they spell.
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xE3\x80\x82\xEF\xBC\x90\xE3\x80\x82\xEF\xBC\x90\xE3\x80\x82\xEF\xBC\x91",
       true},
      // Ordinary names.
      {"api.example.com", false},
      {"www.example.com.", false},
      {"10.example.com", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isUnsafeRemoteHost(c.host), c.unsafe) << "host: " << c.host;
}

// What inet_ntop gives for the address a connection is about to go to.
TEST(IsUnsafeConnectAddress, Table) {
  const std::vector<HostCase> cases = {
      {"127.0.0.1", true},
      {"127.0.1.1", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"192.168.1.1", true},
      {"169.254.169.254", true},  // cloud metadata
      {"100.64.0.1", true},
      {"0.0.0.0", true},
      {"224.0.0.1", true},
      {"::1", true},
      {"::", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", true},
      {"fe80::1", true},
      {"fd00::1", true},
      {"fec0::1", true},
      {"ff02::1", true},
      {"64:ff9b::a9fe:a9fe", true},  // NAT64 of 169.254.169.254
      {"2002:7f00:1::1", true},       // 6to4 of 127.0.0.1
      {"not-an-address", true},
      {"", true},
      {"93.184.216.34", false},
      {"198.18.0.5", false},  // the core's fake-IP range routes through the proxy
      {"172.32.0.1", false},
      {"2001:db8::1", false},
      {"64:ff9b::5db8:d822", false},
      {"2002:5db8:d822::1", false},
      {"::ffff:93.184.216.34", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isUnsafeConnectAddress(c.host), c.unsafe) << "address: " << c.host;
}

}  // namespace
}  // namespace omra
