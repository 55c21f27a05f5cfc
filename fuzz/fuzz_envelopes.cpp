// Protected storage opened from any bytes: configuration envelopes (current,
// legacy and plain), the credential vault file and sealed vault data.
#include <unistd.h>

#include <filesystem>

#include "base/files.h"
#include "fuzz_input.h"
#include "logging/web_log.h"
#include "state/locations.h"
#include "storage/protected_storage.h"

using namespace omra;

namespace {

// Discards every web log record, so logging costs nothing per input.
class NullLog final : public WebLog {
 public:
  void appendWebLog(const Json&) override {}
};

// mkdtemp fills in the X's; if it fails, the system temporary directory itself is used as home.
std::filesystem::path makeHome() {
  char pattern[] = "/tmp/omra-fuzz-envelopes-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  return made ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
}

// The members are initialised in declaration order (home, log, locations, storage), so the
// constructor body can use the derived locations and the log.
struct World {
  World() {
    std::filesystem::create_directories(locations.appSupportURL);
    storage = std::make_unique<ProtectedStorage>(locations, log, "fuzzer");
    storage->writeProtectedString("port: 1\n", locations.protectedConfigURL);  // makes the key
  }
  std::filesystem::path home = makeHome();
  NullLog log;
  Locations locations = Locations::derive(home, home / "resources");
  std::unique_ptr<ProtectedStorage> storage;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process and shared by all inputs, so the key exists before the first input and
  // each run overwrites the same files.
  static World world;
  const std::string_view input = fuzz::text(data, size);
  const auto file = world.locations.appSupportURL / "fuzz-config";
  // The raw bytes become a configuration file that is read back as protected data; a refusal
  // throws.
  writeFileAtomically(file, input);
  try {
    (void)world.storage->readProtectedData(file);
  } catch (const std::exception&) {
    // Refused: the caller reports it.
  }
  (void)world.storage->openLocalVaultData(input, "OMRAV1");
  // The same bytes then stand as the credential vault file.
  writeFileAtomically(world.locations.credentialVaultURL, input);
  (void)world.storage->readCredentialVaultUnlocked();
  return 0;
}
