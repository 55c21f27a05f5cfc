#pragma once
// What a normalized configuration lets the core reach besides its proxies:
// no listener beyond this machine (127.0.0.1 and ::1), and no provider file
// outside the provider's own folder of the data folder. The top-level
// listeners and controller keys are the local settings' (subscription_document.h);
// this covers what sits inside other sections. Pure text functions.
#include <string>
#include <string_view>

namespace omra {

// Drops "listen" from the dns section: the lines of a block section, or sets
// it to "" (no DNS server) in a one-line flow map. Under TUN the core may
// bind port 53, so a subscription's DNS server would answer the whole network.
void removeDnsListenInPlace(std::string& text);

// Throws an Error (code 40) when the dns section names a listen address other
// than 127.0.0.1 or ::1 (or ""), when a provider's path is not in its folder
// (provider_paths.h), or when either cannot be read for certain: an alias, a
// merge key, an explicit key, a quoted scalar left open on its line, or a
// value that is not a plain or quoted scalar on the key's line.
void ensureCoreStaysLocal(std::string_view text);

}  // namespace omra
