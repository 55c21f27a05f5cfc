#pragma once
// Whether a geo database is whole, read the way the core reads it, so a
// truncated or damaged file is never handed to the core (which would delete it
// and wait on a download of its own). Pure; any thread.
#include <string_view>

namespace omra {

// By the file's name: a MaxMind database ("*.mmdb", "*.metadb") must end
// with its metadata section, whose marker stands in the last 128 KiB;
// "GeoSite.dat" and "GeoIP.dat" must be lists of length-prefixed entries
// (protobuf field 1) that cover the file exactly, at least one. Other files
// are not judged here (true).
bool isWholeGeoDatabase(std::string_view data, std::string_view fileName);

}  // namespace omra
