/*
 * Resolves a subscription address, downloads it with bounded retries and installs the body as the
 * running core configuration. updateSubscription picks the address and starts fetch at attempt 0;
 * fetch sorts each HTTP outcome into retry, failure or success, and retryLater re-enters fetch
 * after a delay. A successful body goes to install on the Scheduler, which normalizes and checks
 * it, snapshots four files, writes three of them, and asks the core to reload. The reload's answer
 * either keeps the files and records them as last good, or puts every snapshot back and restarts
 * the previous configuration.
 */
#include "config/subscription_update.h"

#include <chrono>
#include <memory>

#include "base/http_transport.h"
#include "base/scheduler.h"
#include "base/utf8.h"
#include "config/config_check.h"
#include "config/config_errors.h"
#include "config/file_snapshots.h"
#include "config/runtime_config.h"
#include "config/stored_subscription.h"
#include "config/subscription_address.h"
#include "config/subscription_normalization.h"
#include "config/subscription_retry.h"
#include "controller/node_selection.h"
#include "core/core_lifecycle.h"
#include "logging/web_log.h"
#include "service/restricted_session.h"
#include "state/locations.h"
#include "state/settings_store.h"
#include "storage/protected_storage.h"

namespace omra {

namespace {

// Applies to each attempt separately, so a retried download gets a fresh 20 seconds.
constexpr auto kRequestTimeout = std::chrono::seconds(20);

// Wall-clock seconds since the epoch, read again for every attempt, so each request passes its own
// value to subscriptionRefreshURL.
int64_t unixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// attempt is zero-based: if kSubscriptionAttempts is 3, attempt 0 reads "1/3" and attempt 2 reads
// "3/3".
std::string attemptCounter(int attempt) {
  return std::to_string(attempt + 1) + "/" + std::to_string(kSubscriptionAttempts);
}

}  // namespace

SubscriptionUpdate::SubscriptionUpdate(Parts parts) : parts_(std::move(parts)) {}

// A non-empty string as the first array element is normalized as the address. A non-array, an
// empty array, a non-string or an empty string falls back to the cached address. Either source can
// yield nothing.
void SubscriptionUpdate::updateSubscription(const Json& args, Completion<Result<Json>> completion) {
  const Json* first = args.is_array() && !args.empty() ? &args[0] : nullptr;
  std::optional<std::string> source;
  if (first && first->is_string() && !first->get_ref<const std::string&>().empty()) {
    source = parts_.source.normalizedSubscriptionURL(first->get_ref<const std::string&>());
  } else {
    source = parts_.source.cachedSubscriptionURL();
  }
  if (!source) {
    parts_.log.log("native.subscription.source.unavailable");
    std::move(completion)(subscriptionSourceUnavailableError());
    return;
  }
  fetch(std::move(*source), 0, std::move(completion));
}

// Checks run in a fixed order: transport failure, missing status, transient status, non-2xx or
// empty body, invalid UTF-8. Each branch answers the completion and returns, and only a body that
// passes all of them reaches install.
void SubscriptionUpdate::fetch(std::string source, int attempt, Completion<Result<Json>> completion) {
  HttpRequest request;
  request.method = "GET";
  request.url = subscriptionRefreshURL(source, unixSecondsNow());
  request.timeout = kRequestTimeout;
  request.headers = {{"User-Agent", "clash.meta"}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  parts_.sessions.restrictedSession()->send(
      std::move(request), [this, source = std::move(source), attempt,
                           completion = std::move(completion)](HttpResult result) mutable {
        if (!result.ok()) {
          // A cancelled request is never retried. Otherwise, with a limit of 3, attempts 0 and 1
          // retry (1 < 3, 2 < 3) and attempt 2 gives up.
          if (!isCancelledError(result.error()) && attempt + 1 < kSubscriptionAttempts) {
            parts_.log.log("native.subscription.retry.transport: " + attemptCounter(attempt));
            retryLater(std::move(source), attempt, nullptr, std::move(completion));
            return;
          }
          parts_.log.log("native.subscription.transport.exhausted");
          // The error is built with whether a runnable configuration currently exists.
          std::move(completion)(subscriptionUnavailableError(parts_.runtime.hasRunnableConfig()));
          return;
        }
        HttpResponse& response = result.value();
        // A status of zero or below is treated as no response at all.
        if (response.status <= 0) {
          parts_.log.log("native.subscription.response.missing");
          std::move(completion)(subscriptionUnavailableError(parts_.runtime.hasRunnableConfig()));
          return;
        }
        if (isTransientSubscriptionStatus(response.status)) {
          if (attempt + 1 < kSubscriptionAttempts) {
            parts_.log.log("native.subscription.retry.transient: " + attemptCounter(attempt));
            // The response is passed so the delay can depend on it; transport failures pass
            // nullptr instead.
            retryLater(std::move(source), attempt, &response, std::move(completion));
            return;
          }
          parts_.log.log("native.subscription.transient.exhausted");
          std::move(completion)(subscriptionUnavailableError(parts_.runtime.hasRunnableConfig()));
          return;
        }
        // A 2xx answer with an empty body is also refused, reported with its status code.
        if (response.status < 200 || response.status > 299 || response.body.empty()) {
          parts_.log.log("native.subscription.rejected");
          std::move(completion)(subscriptionRejectedError(response.status));
          return;
        }
        if (!isValidUtf8(response.body)) {
          std::move(completion)(subscriptionNotUtf8Error());
          return;
        }
        // The core's check blocks: not on the transport's thread.
        parts_.scheduler.post([this, body = std::move(response.body), completion = std::move(completion)]() mutable {
          install(std::move(body), std::move(completion));
        });
      });
}

void SubscriptionUpdate::retryLater(std::string source, int attempt, const HttpResponse* response,
                                    Completion<Result<Json>> completion) {
  // The delay comes from the attempt just made and the optional response, converted to the
  // Scheduler's own duration type.
  const auto delay = std::chrono::duration_cast<Scheduler::Duration>(subscriptionRetryDelay(attempt, response));
  // The pause can outlive this object (the program quits while it waits).
  parts_.scheduler.postAfter(delay, [this, alive = std::weak_ptr<int>(lifetime_), source = std::move(source), attempt,
                                     completion = std::move(completion)]() mutable {
    // lifetime_ is destroyed with this object, so the lock fails and no further fetch is started.
    if (!alive.lock()) return;
    fetch(std::move(source), attempt + 1, std::move(completion));
  });
}

void SubscriptionUpdate::install(std::string body, Completion<Result<Json>> completion) {
  const Locations& files = parts_.locations;
  std::string text;
  try {
    // Normalization or the core's check throwing stops here, before any snapshot or write.
    text = normalizedConfigText(body, parts_.settings.readTunSetting(), std::nullopt,
                                parts_.stored.normalizationSettings(), parts_.log);
    parts_.validator.validateMihomoConfig(text);
  } catch (const std::exception& e) {
    std::move(completion)(errorFromException(e));  // refused: nothing has changed
    return;
  }

  // The last-good copy and the runtime file too: a failed start rewrites both
  // from the new configuration, and neither may keep it once it is rolled back.
  auto snapshots = std::make_shared<FileSnapshots>(
      FileSnapshots::take({files.protectedRawConfigURL, files.protectedConfigURL, files.lastGoodProtectedConfigURL,
                           files.configYamlURL}));
  // The raw body, the normalized text and the runtime file are written in that order. A throw at
  // any step restores all four snapshots, so an earlier completed write is undone too.
  try {
    parts_.storage.writeProtectedData(body, files.protectedRawConfigURL);
    parts_.storage.writeProtectedString(text, files.protectedConfigURL);
    parts_.runtime.writeRuntimeConfig(text);
  } catch (const std::exception& e) {
    snapshots->restore(parts_.log);
    parts_.runtime.removeRuntimeScratchConfig();
    std::move(completion)(errorFromException(e));
    return;
  }

  // snapshots is shared because the reload answers later, and the rollback path still needs it.
  parts_.core.reloadOrRestartMihomo([this, snapshots, completion = std::move(completion)](bool running) mutable {
    // File work again: off the transport's thread, where this may answer.
    parts_.scheduler.post([this, running, snapshots, completion = std::move(completion)]() mutable {
      if (running) {
        // The last-good copy is refreshed only after the core is running. The completion waits
        // until the last selected proxy has been reapplied.
        parts_.runtime.saveLastGoodConfig();
        parts_.nodes.reapplyLastSelectedProxyIfNeeded(
            [completion = std::move(completion)]() mutable { std::move(completion)(Json(true)); });
        return;
      }
      snapshots->restore(parts_.log);
      parts_.runtime.removeRuntimeScratchConfig();
      parts_.log.log("native.config.update.rollback: mihomo reload failed");
      // A core half up on the configuration just removed must not stay: with
      // nothing to restart on, stop it.
      if (!parts_.runtime.hasRunnableConfig()) parts_.core.stopMihomoRuntime("configRollback");
      // The request resolves with the rolled-back error however the restart itself turns out.
      parts_.core.restartPreviousConfigAfterRollback([completion = std::move(completion)]() mutable {
        std::move(completion)(configurationRolledBackError());
      });
    });
  });
}

}  // namespace omra
