#pragma once
// Permissions, marker files and copies in the data directory.
#include <filesystem>

namespace omra {

// Creates the data directory (with parents) and sets it to 0700; failures are ignored.
void createDataDirectory(const std::filesystem::path& dir);

// Sets the file to 0600. Throws Error when that fails.
void protectFile(const std::filesystem::path& url);

// An empty marker file whose existence carries a meaning. Never follows a
// symbolic link: true when a regular file is (now) there, false otherwise.
bool createSecureMarker(const std::filesystem::path& url);

// Removes the marker only when it is a regular file owned by the current user.
void removeSecureMarkerIfOwned(const std::filesystem::path& url);

// Copies `from` over `to`, removing `to` first. Throws Error on failure.
void copyItemReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace omra
