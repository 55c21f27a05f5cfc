/*
 * Keeps each built-in endpoint as bytes masked at compile time and unmasks it on every request. A
 * process-wide override set, guarded by a mutex and filled by applyEndpointOverrides, takes
 * precedence when non-empty. The native getters consult the overrides first and fall back to the
 * builtin ones.
 */
#include "state/builtin_endpoints.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace omra {

namespace {

// Each byte is XORed with a position-dependent mask; the plain text exists
// only during constant evaluation, so the binary holds the scrambled bytes.
constexpr uint8_t maskAt(size_t i) {
  constexpr std::string_view kSalt = "om.native.endpoints";
  // The mask depends only on the index, so scramble and unscramble apply the same XOR and undo
  // each other.
  return static_cast<uint8_t>((i * 73 + 41) ^ static_cast<uint8_t>(kSalt[i % kSalt.size()]));
}

template <size_t N>
struct Scrambled {
  // N counts the literal's terminating NUL, which is left out, so the array holds exactly the
  // text's characters.
  std::array<uint8_t, N - 1> bytes{};
};

template <size_t N>
consteval Scrambled<N> scramble(const char (&text)[N]) {
  Scrambled<N> out;
  for (size_t i = 0; i + 1 < N; ++i) out.bytes[i] = static_cast<uint8_t>(text[i]) ^ maskAt(i);
  return out;
}

template <size_t N>
std::string unscramble(const Scrambled<N>& scrambled) {
  std::string out(scrambled.bytes.size(), '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(scrambled.bytes[i] ^ maskAt(i));
  return out;
}

constexpr auto kFallbackAPIBase = scramble("https://api.omra.example");
constexpr auto kLegacyAPIBase = scramble("https://legacy.omra.example:8443");
constexpr auto kOSSConfigURL = scramble("https://omra-config.oss-cn-hongkong.aliyuncs.example/client/omra-config.json");

struct Overrides {
  std::mutex mutex;
  std::string fallbackAPIBase;
  std::string legacyAPIBase;
  std::string remoteConfigURL;
};

Overrides& overrides() {
  static Overrides instance;
  return instance;
}

std::string effective(std::string Overrides::*member, std::string (*builtin)()) {
  auto& o = overrides();
  {
    std::lock_guard lock(o.mutex);
    // An empty override means none is set; the built-in value is then unmasked after the lock is
    // released.
    if (!(o.*member).empty()) return o.*member;
  }
  return builtin();
}

}  // namespace

std::string builtinFallbackAPIBase() { return unscramble(kFallbackAPIBase); }
std::string builtinLegacyAPIBase() { return unscramble(kLegacyAPIBase); }
std::string builtinOSSConfigURL() { return unscramble(kOSSConfigURL); }

std::string nativeFallbackAPIBase() { return effective(&Overrides::fallbackAPIBase, builtinFallbackAPIBase); }
std::string nativeLegacyAPIBase() { return effective(&Overrides::legacyAPIBase, builtinLegacyAPIBase); }
std::string nativeOSSConfigURL() { return effective(&Overrides::remoteConfigURL, builtinOSSConfigURL); }

void applyEndpointOverrides(const PlatformProfile& profile) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  // Every member is assigned, so an empty profile member clears an earlier override.
  o.fallbackAPIBase = profile.fallbackAPIBase;
  o.legacyAPIBase = profile.legacyAPIBase;
  o.remoteConfigURL = profile.remoteConfigURL;
}

}  // namespace omra
