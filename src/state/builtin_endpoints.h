#pragma once
// The service endpoints built into the program: the fallback API base, the
// legacy API base and the remote-configuration address. They are kept in the
// binary only as scrambled bytes and built when asked for. A platform profile
// may replace them for the whole process (tests and the demo).
#include <string>

#include "state/platform_profile.h"

namespace omra {

// The label of the object-storage provider that hosts the remote
// configuration (the second-level domain of its host).
inline constexpr const char* kObjectStorageLabel = "aliyuncs";

// The values in effect for this process.
std::string nativeFallbackAPIBase();
std::string nativeLegacyAPIBase();
std::string nativeOSSConfigURL();

// The values built into the program, whatever the overrides.
std::string builtinFallbackAPIBase();
std::string builtinLegacyAPIBase();
std::string builtinOSSConfigURL();

// Takes the profile's non-empty endpoint members as the values in effect;
// empty members restore the built-in value. Any thread.
void applyEndpointOverrides(const PlatformProfile& profile);

}  // namespace omra
