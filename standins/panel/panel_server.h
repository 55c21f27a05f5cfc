#pragma once
// The panel's HTTPS side: every route, the faults in front of them, the
// request log read by tests, and the control port's routes. Handlers run on
// the servers' worker threads; the panel state is behind its own lock.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "panel_data.h"

namespace panel {

// The last requests the panel received, for tests (method, host, path, query
// items, headers, route class and answer status).
class RequestLog {
 public:
  void add(Json entry);
  Json list() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Json> entries_;
};

struct PanelContext {
  PanelState state;
  FaultBoard faults;
  RequestLog requests;
  std::map<std::string, int> servedPorts;  // node name -> port; fixed before serving
  std::string apiBase;                     // "api" of the remote configuration document
  std::string remoteConfigPath = "/client/omra-config.json";
  Json ports = Json::object();  // what GET /ports on the control port answers; fixed before serving

  // Waits up to `delay`, or less when the stand-in stops.
  void pause(std::chrono::milliseconds delay);
  void stopPauses();

  // The panel's clock (Unix time): the system's, or a time the control port
  // stopped it at, so that tests reach a sign-in's expiry without waiting.
  int64_t now() const;
  void setClock(std::optional<int64_t> stoppedAt);  // none: the system's clock again
  bool clockStopped() const;

 private:
  static constexpr int64_t kRunning = INT64_MIN;
  std::atomic<int64_t> stoppedAt_{kRunning};
  std::mutex pauseMutex_;
  std::condition_variable pauseWake_;
  bool stopping_ = false;
};

// One call of a panel API route.
struct ApiCall {
  const httplib::Request& req;
  httplib::Response& res;
  PanelContext& ctx;
  int64_t userId;  // the signed-in user; -1 on routes without sign-in
  int64_t now;     // Unix time of the request
  std::string session = {};  // the sign-in's token on routes with sign-in

  // The request's input as the panel's framework reads it: the body (JSON
  // object, form or multipart) before the query; strings trimmed (passwords
  // excepted) and empty ones absent.
  std::optional<std::string> input(const std::string& key) const;
};

struct ApiRoute {
  std::string method;  // "GET" routes also answer HEAD
  std::string path;
  bool signedIn;  // needs "Authorization: Bearer <auth_data>"
  std::function<void(ApiCall&)> handler;
};

// Sign-in, user, plan and notice routes.
std::vector<ApiRoute> accountRoutes();
// Order and payment routes.
std::vector<ApiRoute> orderRoutes();

// Everything the HTTPS port answers.
void installPanelRoutes(httplib::Server& server, PanelContext& ctx);
// The connectivity-check answers ("/generate_204", ...), for the probe hosts
// on the HTTPS port and for the plain-HTTP probe port.
void answerProbe(const httplib::Request& req, httplib::Response& res);
// The control port: faults, request log, users, orders, ports.
void installControlRoutes(httplib::Server& server, PanelContext& ctx);

// A user whose subscription the panel serves (not banned, some traffic
// allowed, not expired).
bool userAvailable(const User& user, int64_t now);
// Completes an order: the plan goes to its user. Needs the state lock.
void completeOrder(PanelState& state, Order& order, int64_t now);

}  // namespace panel
