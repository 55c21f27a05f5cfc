#pragma once
// The raw subscription as downloaded, kept in the protected ".omra-subscribe.dat"
// (or, from older releases, the plaintext ".omra-runtime-tmp.yaml" or
// "tmp.yaml"), and its re-normalization into the stored and runtime
// configuration. Runs on the caller's thread; blocks while the core checks.
#include <functional>
#include <string>

#include "config/subscription_normalization.h"
#include "state/locations.h"

namespace omra {

class ConfigValidator;
class ProtectedStorage;
class RuntimeConfigFiles;
class SettingsStore;
class WebLog;

class StoredSubscription {
 public:
  StoredSubscription(const Locations& locations, ProtectedStorage& storage, ConfigValidator& validator,
                     RuntimeConfigFiles& runtime, SettingsStore& settings, WebLog& log);

  bool hasRawSubscriptionConfig() const;
  // The first stored raw subscription, as text (bytes that are not UTF-8 give
  // the empty text). Throws Error on a read or decryption failure.
  std::string readRawSubscriptionConfigText();

  // Re-normalizes the stored raw subscription for `tun`, has the core check
  // it, stores it encrypted and writes the runtime file. Without a stored
  // subscription it does nothing. Throws what a step throws; a refused
  // configuration leaves both stored files untouched.
  void normalizeTmpYaml(bool tun);

  // The stored choices the normalization reads (mode, last selected group).
  NormalizationSettings normalizationSettings() const;

 private:
  const Locations& locations_;
  ProtectedStorage& storage_;
  ConfigValidator& validator_;
  RuntimeConfigFiles& runtime_;
  SettingsStore& settings_;
  WebLog& log_;
};

}  // namespace omra
