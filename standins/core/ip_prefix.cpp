/*
 * Accepts "address/length" only when the length is one to three digits and fits the family: up to
 * 32 for IPv4, up to 128 for IPv6.
 */
#include "ip_prefix.h"

#include <arpa/inet.h>

namespace standin {

bool isIpPrefix(const std::string& text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string address = text.substr(0, slash);
  const std::string bits = text.substr(slash + 1);
  if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos) return false;
  // A leading zero is refused, so "/08" fails while "/0" passes.
  if (bits.size() > 1 && bits[0] == '0') return false;
  const int length = std::stoi(bits);
  in6_addr buffer{};
  if (::inet_pton(AF_INET, address.c_str(), &buffer) == 1) return length <= 32;
  if (::inet_pton(AF_INET6, address.c_str(), &buffer) == 1) return length <= 128;
  return false;
}

}  // namespace standin
