#pragma once
// The page's node list and node choice: reads the core's proxy map, selects a
// node (retrying in the group that really holds it), remembers the choice in
// memory and in the settings file, lets the core's "GLOBAL" group follow in
// global mode, and applies the remembered choice again after a core start.
//
// Threads: every operation may be called from any thread. Completions are
// called exactly once, on the HTTP transport's thread (or on the calling
// thread when no request is made, or on whatever thread `ensureMihomoRunning`
// answers on).
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/completion.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"

namespace omra {

class ControllerClient;
class SelectionMemory;
class SettingsStore;
class WebLog;

// A selection was meant for a group that is not a selector (code, domain
// "NativeBridge"): it is never sent, so that no automatic group gets pinned.
inline constexpr int kNotASelectorCode = 10;

class NodeSelection {
 public:
  // Makes sure a core answers on the controller (starting one when a runnable
  // configuration exists); true when it does.
  using EnsureRunning = std::function<void(Completion<bool>)>;
  // none on success, else the failure.
  using Outcome = std::optional<Error>;

  NodeSelection(ControllerClient& controller, SettingsStore& settings, SelectionMemory& selection, WebLog& log,
                EnsureRunning ensureMihomoRunning);

  // "getServers": the normalized proxy map, false when the controller failed
  // or answered something unusable, an empty object when no core can run.
  // Never fails.
  void getServers(Completion<Json> completion);

  // The same answer for the page: the normalized map already rendered as a
  // script literal (read straight from the controller's answer text), or the
  // value itself when the answer is not a map that road reads.
  using PageServers = std::variant<Json, std::string>;
  void getServersForPage(Completion<PageServers> completion);

  // "setProxy": true once selected (and remembered), false when no node is
  // named or no core can run, the controller's error when it refused.
  void setProxy(const Json& args, Completion<Result<Json>> completion);

  // Selects `name` in `group` when the core lists `group` as a selector; when
  // it does not, or refuses, retries in the selector group that lists the
  // node. Success carries the group that was changed.
  void selectProxy(std::string group, std::string name, Completion<Result<std::string>> completion);

  // "SELECT" when it lists `name`, else a selector that does; none otherwise
  // or when the controller cannot be read.
  void findSelectorGroup(std::string name, Completion<std::optional<std::string>> completion);

  // Stores the choice in the settings file; a failed write is only logged.
  void saveLastSelectedProxy(const std::string& group, const std::string& name);

  // In global mode (or when forced), selects `name` in "GLOBAL" too, unless
  // the configuration made "GLOBAL" an automatic group (logged, no failure).
  void syncGlobalSelectionIfNeeded(std::string name, bool force, Completion<Outcome> completion);

  // Applies the remembered choice again; failures are logged only.
  void reapplyLastSelectedProxyIfNeeded(Completion<> completion);

 private:
  // Runs `road` once a core answers; otherwise answers an empty object.
  void withRunningCore(UniqueFunction<void()> road, Completion<Json> noCore);
  // The tree road from the controller's parsed answer to the page's value.
  Json serversFrom(Result<Json> result);

  void selectProxyAvoiding(std::string group, std::string name, std::vector<std::string> tried,
                           Completion<Result<std::string>> completion);
  // After `group` failed with `failure`: the selector that lists `name`, unless
  // already tried; otherwise the failure.
  void retryInSelectorHolding(std::string group, std::string name, Error failure, std::vector<std::string> tried,
                              Completion<Result<std::string>> completion);
  // Whether the controller lists `group` as a selector; its error when it
  // cannot be read.
  void readIsSelector(const std::string& group, Completion<Result<bool>> completion);

  ControllerClient& controller_;
  SettingsStore& settings_;
  SelectionMemory& selection_;
  WebLog& log_;
  EnsureRunning ensureMihomoRunning_;
};

}  // namespace omra
