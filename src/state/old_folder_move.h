#pragma once
// The one-time move of the data folder earlier releases kept on Linux
// (home/Library/Application Support/omra) into the XDG places: the settings
// file to the configuration folder, the log and its marker to the state
// folder, everything else to the data folder. Runs at start-up before
// anything reads or writes those files (main thread).
//
// Each entry moves whole. On one file system it is renamed. Across file
// systems it is copied under ".omra-moving.NAME" beside its new place, every
// file synced, renamed to ".omra-moved.NAME" once whole, and only then is the
// old entry removed and the copy given its name. These names are the move's
// journal: a move cut short anywhere is finished by the next start. An entry
// whose new place is already taken stays in the old folder, and so does the
// folder; nothing is overwritten or lost.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "state/locations.h"

namespace omra {

struct OldFolderMove {
  bool found = false;                // the old folder was there
  size_t moved = 0;                  // entries that reached their new place
  std::vector<std::string> kept;     // entries left behind, each with why
  bool oldFolderRemoved = false;
};

// Where an entry of the old folder belongs now.
std::filesystem::path newPlaceOf(const Locations& locations, const std::string& name);

// `afterStep`, when given, is called after every change on disk.
OldFolderMove moveOldDataFolder(const Locations& locations, const std::function<void()>& afterStep = {});

}  // namespace omra
