/*
 * Supports reading the older configuration formats: a keyword test that tells configuration text
 * from other content, the keyed XOR scramble of the old envelopes, and the login name that goes
 * into that key.
 */
#include "storage/legacy_config.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace omra {

bool isPlausibleConfigData(std::string_view data) {
  if (!isValidUtf8(data)) return false;
  const std::string text = toLowerCase(data);
  for (const char* key : {"proxies:", "proxy-groups:", "mixed-port:", "external-controller:"}) {
    if (text.find(key) != std::string::npos) return true;
  }
  return false;
}

std::string legacyTransformConfigData(std::string_view data, std::string_view keyPrefix, std::string_view loginName) {
  std::string key;
  key.reserve(keyPrefix.size() + 1 + loginName.size());
  key.append(keyPrefix).append(":").append(loginName);
  if (key.empty()) return std::string(data);
  std::string out(data);
  for (size_t i = 0; i < out.size(); ++i) {
    // Example with key "a:b" ('a' is 97): byte 0 is XORed with 97, and byte 3 with (93 + 97) &
    // 0xFF = 190. Applying the same key again restores the input.
    const auto mask = static_cast<unsigned char>((31 * i + static_cast<unsigned char>(key[i % key.size()])) & 0xFF);
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ mask);
  }
  return out;
}

std::string currentLoginName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it sets no limit; a 16384-byte buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
    return found->pw_name;
  }
  return {};
}

}  // namespace omra
