// Rule data: the page's request to bring the geo databases and rule sets up
// to date.
#include <filesystem>

#include "base/http_transport.h"
#include "bridge/command_adapters.h"
#include "bridge/native_bridge.h"
#include "config/config_check.h"
#include "core/core_lifecycle.h"
#include "logging/diagnostic_log.h"
#include "ruledata/rule_data_update.h"
#include "storage/protected_storage.h"

namespace omra {

void NativeBridge::registerRuleDataCommands() {
  RuleDataUpdate::Hooks hooks;
  // The core checks the stored configuration with the files as they are now;
  // without a stored configuration there is nothing to check.
  hooks.validateCurrentRuleData = [this] {
    for (const auto& url : {locations_.protectedConfigURL, locations_.lastGoodProtectedConfigURL}) {
      std::error_code ec;
      if (!std::filesystem::exists(url, ec)) continue;
      const std::string data = storage_->readProtectedData(url);
      configValidator_->validateMihomoConfigData(data, false);
      return;
    }
  };
  hooks.isControllerReady = [this](Completion<bool> done) { coreLifecycle_->isControllerReady(std::move(done)); };
  hooks.reloadOrRestart = [this](Completion<bool> done) { coreLifecycle_->reloadOrRestartMihomo(std::move(done)); };
  ruleDataUpdate_ = std::make_unique<RuleDataUpdate>(
      ruleDataResources(locations_.appSupportURL, {profile_.ruleDataReleaseBase, profile_.ruleDataRuleSetBase}),
      locations_.ruleUpdateStateURL,
      RuleDataUpdate::Parts{mainThread_, *scheduler_, *transport_, *log_},
      std::move(hooks));

  setCommand("updateRules", [this](const Json&, CommandReply reply) {
    ruleDataUpdate_->performRuleDataUpdate(replyWithResult(std::move(reply)));
  });
}

}  // namespace omra
