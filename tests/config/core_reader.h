#pragma once
// Reads a configuration the way the stand-in core's check does, in this
// process: its own configuration reader and checks, over a core folder that
// holds every rule-set file the normalization names (placeholders that start
// like a Zstandard frame: the check does not read them) and the geo databases
// the bundle ships (the check loads every code the rules name).
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <string>

#include "config.h"  // the stand-in core's configuration reader
#include "support/shipped_geodata.h"
#include "support/temp_dir.h"

namespace omra::test {

class CoreReader {
 public:
  CoreReader() {
    std::filesystem::create_directories(home_ / "ruleset");
    for (const auto* file : {"private.mrs", "cn.mrs", "category-ads-all.mrs", "category-ai-!cn.mrs", "openai.mrs",
                             "anthropic.mrs", "google-gemini.mrs", "xai.mrs", "perplexity.mrs", "cursor.mrs",
                             "github-copilot.mrs", "deepseek.mrs", "google.mrs", "apple.mrs", "microsoft.mrs",
                             "github.mrs"}) {
      writeText(home_.path() / "ruleset" / file, std::string("\x28\xB5\x2F\xFD", 4) + "placeholder");
    }
    copyShippedGeodata(home_.path());
  }

  standin::ConfigLoad read(const std::string& text) const { return standin::loadConfig(text, home_.path()); }

  // Everything the check refused, one problem a line; empty when accepted.
  static std::string problems(const standin::ConfigLoad& load) {
    std::string out = load.fatal;
    for (const auto& error : load.errors) out += (out.empty() ? "" : "\n") + error;
    return out;
  }

 private:
  TempDir home_;
};

}  // namespace omra::test
