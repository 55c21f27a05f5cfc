#pragma once
// The proxy core's binary rule-set format ("MRS", version 1): one Zstandard
// frame holding "MRS" 0x01, a behaviour byte (0 domain, 1 IP CIDR), the rule
// count and an extra-field length (big-endian 64-bit), the extra bytes, then
// the payload: for domains a succinct trie of the reversed domains (format
// byte 1, then the leaf bitmap words, the label bitmap words and the label
// bytes, each preceded by its count); for IP CIDR format byte 1, the range
// count and that many pairs of 16-byte first and last addresses.
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omra {

enum class MrsBehavior : uint8_t { domain = 0, ipcidr = 1 };

// What is wrong with `data` as a rule set of the given behaviour, or nothing
// when it is whole: one frame and nothing after it, the magic, the version,
// the behaviour, every count consistent with the bytes that follow and no
// byte left over.
std::optional<std::string> mrsProblem(std::string_view data, MrsBehavior expected);

// A domain rule set from patterns: "+.example.com" (the domain and every name
// below it) or "example.com" (that name only). Throws std::invalid_argument on
// an empty list or a bad pattern.
std::string encodeDomainMrs(const std::vector<std::string>& patterns, int compressionLevel = 19);

// An IP CIDR rule set from "a.b.c.d/n" and IPv6 prefixes; ranges are sorted
// and merged. Throws std::invalid_argument on a bad prefix or an empty list.
std::string encodeIpCidrMrs(const std::vector<std::string>& prefixes, int compressionLevel = 19);

}  // namespace omra
