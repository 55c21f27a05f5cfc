// The HTTPS port: which route a request is for, the faults in front of the
// routes, the subscription download, the remote configuration document and
// the framework's own answers for unknown paths and wrong methods.
#include <cstdio>
#include <ctime>
#include <optional>

#include "laravel_answers.h"
#include "panel_server.h"
#include "subscription.h"

namespace panel {

namespace {

// The unsigned char cast keeps tolower defined for bytes above 127; lower-casing is byte by byte
// and keeps the length.
std::string lowerText(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The Host header's name, lower-cased, without the port.
std::string hostName(const httplib::Request& req) {
  // "[::1]:8443" gives "::1"; otherwise everything from the last colon is dropped, so
  // "Api.Omra.Example:8443" gives "api.omra.example".
  std::string host = lowerText(req.get_header_value("Host"));
  if (!host.empty() && host[0] == '[') return host.substr(1, host.find(']') - 1);
  if (const size_t colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

// Matches the name itself or any subdomain; "xprobe.example" does not match because the suffix
// starts with a dot.
bool isProbeHost(const std::string& host) { return host == "probe.example" || endsWith(host, ".probe.example"); }
bool isStorageHost(const std::string& host) { return endsWith(host, ".aliyuncs.example"); }

// The token in a path on the subscription route ("/" + subscribe_path +
// "/{token}", one segment), or none.
std::optional<std::string> pathToken(const std::string& path, const PanelContext& ctx) {
  // With subscribe_path "s", "/s/abc" gives "abc", while "/s/" and "/s/a/b" give none; the caller
  // has already removed trailing slashes.
  const std::string prefix = "/" + ctx.state.data.settings.subscribePath + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string token = path.substr(prefix.size());
  if (token.find('/') != std::string::npos) return std::nullopt;
  return token;
}

bool isSubscriptionPath(const std::string& path, const PanelContext& ctx) {
  // The two fixed client paths carry their token only in the query.
  return pathToken(path, ctx) || path == "/api/v1/client/subscribe" || path == "/client/subscribe";
}

// The path the framework routes on: without a trailing slash.
std::string routedPath(const std::string& path) {
  // "/api/v1/user/info//" routes as "/api/v1/user/info"; "/" and an empty path both become "/".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p.empty() ? "/" : p;
}

std::string classify(const std::string& host, const std::string& path, const PanelContext& ctx) {
  // Order decides the class: the remote configuration path wins on any host, and storage and probe
  // hosts win over every path, so "/s/abc" on a probe host is a probe request; login is tested
  // before the general "/api/" prefix so faults can target it alone.
  if (path == ctx.remoteConfigPath) return "remote-config";
  if (isStorageHost(host)) return "storage";
  if (isProbeHost(host)) return "probe";
  if (isSubscriptionPath(path, ctx)) return "subscription";
  if (path == "/api/v1/passport/auth/login") return "login";
  if (path.rfind("/api/", 0) == 0) return "api";
  return "other";
}

// The sign-in's token in "Authorization", as Sanctum reads it: the text after
// the last "Bearer ", up to a comma.
std::string bearerToken(const httplib::Request& req) {
  // The search runs on a lower-cased copy but the token is cut from the original header, which
  // works because lowering keeps every position; "Bearer Ab1, x" gives "Ab1".
  const std::string header = req.get_header_value("Authorization");
  const size_t at = lowerText(header).rfind("bearer ");
  if (at == std::string::npos) return "";
  std::string token = header.substr(at + 7);
  if (const size_t comma = token.find(','); comma != std::string::npos) token.resize(comma);
  return token;
}

// Who signed in with `token`: -1 for none, for a revoked sign-in, and for one
// whose expiry has passed (Sanctum keeps an expired token but refuses it).
int64_t signedInUser(const std::string& token, PanelState& state, int64_t now) {
  // An empty token is refused without taking the lock. Because the test is `<`, a sign-in whose
  // expiresAt equals now is still accepted.
  if (token.empty()) return -1;
  std::lock_guard lock(state.mutex);
  const auto it = state.sessions.find(token);
  if (it == state.sessions.end() || it->second.expiresAt < now) return -1;
  return it->second.userId;
}

void answerFault(const Fault& fault, const std::string& routeClass, httplib::Response& res) {
  // The fault's status applies whatever its kind; the kind chooses only the headers and body.
  res.status = fault.status;
  if (fault.kind == "status") {
    if (!fault.retryAfter.empty()) res.set_header("Retry-After", fault.retryAfter);
    res.set_content(fault.body, fault.contentType);
  } else if (fault.kind == "redirect") {
    res.set_header("Location", fault.location);
    res.set_content("", "text/html; charset=UTF-8");
  } else if (fault.kind == "non-utf8") {
    if (routeClass == "subscription") {
      // The name contains bytes that are not valid UTF-8, inside an otherwise well-formed
      // subscription document.
      res.set_content(std::string("proxies:\n    - { name: '\xe9\xa6\x99\xff\xfe', type: direct }\n"),
                      "text/yaml; charset=UTF-8");
    } else {
      // The same kind of bytes placed in the panel's JSON envelope, for every route class other
      // than the subscription.
      res.set_content(std::string("{\"status\":\"success\",\"message\":\"\xff\xfe\",\"data\":null,\"error\":null}"),
                      "application/json");
    }
  } else if (fault.kind == "refused-config") {
    // Parses as YAML; the core's check refuses it (a proxy without a port, a
    // group member and a rule target that do not exist).
    res.set_content(
        "mixed-port: 7890\nmode: rule\nproxies:\n    - { name: broken, type: http, server: 127.0.0.1 }\n"
        "proxy-groups:\n    - { name: XBoard, type: select, proxies: [broken, missing-node] }\n"
        "rules:\n    - 'MATCH,missing-group'\n",
        "text/yaml; charset=UTF-8");
  } else if (fault.kind == "drop") {
    // Promises a long body, sends a few bytes and closes the connection: the
    // client sees a transfer cut short.
    res.set_content_provider(
        1 << 20, routeClass == "subscription" ? "text/yaml; charset=UTF-8" : "application/json",
        [](size_t, size_t, httplib::DataSink& sink) {
          // The provider announces 1 << 20 = 1048576 bytes, writes 10 and returns false, which
          // makes the library give up on the response.
          sink.write("mixed-port", 10);
          return false;
        });
  } else {  // "body"
    res.set_content(fault.body, fault.contentType);
  }
}

void serveSubscription(const httplib::Request& req, httplib::Response& res, PanelContext& ctx,
                       const std::string& path) {
  // The query's "token" is read before the one in the path.
  std::string token;
  // For "/s/abc?token=xyz" the token is "xyz"; "?token=" with an empty value leaves the token
  // empty and answers 403 even when the path carries one.
  if (req.has_param("token")) token = req.get_param_value("token");
  else if (auto fromPath = pathToken(path, ctx)) token = *fromPath;
  if (token.empty()) {
    answerFail(res, 403, "token is null");
    return;
  }
  // The clock is read before the lock; the lock is then held through rendering, so `user` stays
  // valid while the body is built.
  const int64_t now = ctx.now();
  std::lock_guard lock(ctx.state.mutex);
  const User* user = ctx.state.userByToken(token);
  if (!user) {
    answerFail(res, 403, "token is error");
    return;
  }
  // An unavailable user gets 403 with an empty body, unlike an unknown token, which gets the JSON
  // failure answer.
  if (!userAvailable(*user, now)) {
    res.status = 403;
    res.set_content("", "text/plain; charset=UTF-8");
    return;
  }
  // The flag parameter chooses the format, falling back to the User-Agent; both are lower-cased
  // before matching.
  std::string flag = req.get_param_value("flag");
  if (flag.empty()) flag = req.get_header_value("User-Agent");
  const auto answer = renderSubscription(ctx.state.data, *user, ctx.servedPorts, subscriptionFormatFor(lowerText(flag)),
                                         req.get_header_value("Host"),
                                         {req.get_param_value("types"), req.get_param_value("filter")}, now);
  res.status = 200;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  res.set_content(answer.body, answer.contentType);
}

void serveStorageMiss(httplib::Response& res) {
  res.status = 404;
  res.set_content(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>NoSuchKey</Code>\n"
      "  <Message>The specified key does not exist.</Message>\n</Error>\n",
      "application/xml");
}

void serveApi(const httplib::Request& req, httplib::Response& res, PanelContext& ctx, const std::string& path) {
  // Built once on first use (initialization of a function-local static is thread-safe), account
  // routes first, then order routes.
  static const std::vector<ApiRoute> routes = [] {
    auto all = accountRoutes();
    auto orders = orderRoutes();
    all.insert(all.end(), orders.begin(), orders.end());
    return all;
  }();
  // HEAD is matched as GET, and each GET route adds HEAD to the allowed list: GET and POST routes
  // on one path give "GET, HEAD, POST". If two routes share a path and method, the later one wins.
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::vector<const ApiRoute*> onPath;
  for (const auto& r : routes)
    if (r.path == path) onPath.push_back(&r);
  // The route name drops the leading slash, as in the framework's messages.
  const std::string routeName = path.substr(1);
  if (onPath.empty()) {
    answerHttpError(req, res, 404, "The route " + routeName + " could not be found.");
    return;
  }
  const ApiRoute* route = nullptr;
  std::string allowed;
  for (const auto* r : onPath) {
    if (r->method == method) route = r;
    allowed += (allowed.empty() ? "" : ", ") + r->method + (r->method == "GET" ? ", HEAD" : "");
  }
  // OPTIONS without a route of its own answers 200 with the Allow list and no body.
  if (!route && req.method == "OPTIONS") {
    res.status = 200;
    res.set_header("Allow", allowed);
    return;
  }
  if (!route) {
    res.set_header("Allow", allowed);
    answerHttpError(req, res, 405,
                    "The " + req.method + " method is not supported for route " + routeName +
                        ". Supported methods: " + allowed + ".");
    return;
  }
  // userId stays -1 and session empty for routes that need no sign-in, such as login.
  ApiCall call{req, res, ctx, -1, ctx.now()};
  if (route->signedIn) {
    call.session = bearerToken(req);
    call.userId = signedInUser(call.session, ctx.state, call.now);
    // A missing, unknown, revoked or expired token all give the same 403.
    if (call.userId < 0) {
      answerFail(res, 403, "未登录或登陆已过期");
      return;
    }
  }
  route->handler(call);
}

void handle(const httplib::Request& req, httplib::Response& res, PanelContext& ctx) {
  const std::string host = hostName(req);
  const std::string path = routedPath(req.path);
  const std::string routeClass = classify(host, path, ctx);

  if (auto fault = ctx.faults.take(routeClass, path)) {
    if (fault->delayMs > 0) ctx.pause(std::chrono::milliseconds(fault->delayMs));
    if (fault->kind != "slow") {
      answerFault(*fault, routeClass, res);
      return;
    }
  }
  if (routeClass == "remote-config") {
    // Other methods get 405 with no body and no Allow header.
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      return;
    }
    // A static file on object storage, not an answer of the panel.
    res.set_content(Json{{"api", ctx.apiBase}}.dump(2) + "\n", "application/json");
  } else if (routeClass == "storage") {
    serveStorageMiss(res);
  } else if (routeClass == "probe") {
    answerProbe(req, res);
  } else if (routeClass == "subscription") {
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      answerHttpError(req, res, 405,
                      "The " + req.method + " method is not supported for route " + path.substr(1) +
                          ". Supported methods: GET, HEAD.");
      return;
    }
    serveSubscription(req, res, ctx, path);
  } else if (routeClass == "login" || routeClass == "api") {
    serveApi(req, res, ctx, path);
  } else {
    // For the root path the name stays "/", since dropping its first character would leave
    // nothing.
    answerHttpError(req, res, 404, "The route " + (path == "/" ? path : path.substr(1)) + " could not be found.");
  }
}

// Header names are lower-cased; where a name or query key repeats, the later value overwrites the
// earlier one in the record.
Json requestRecord(const httplib::Request& req, const std::string& routeClass, int status) {
  Json query = Json::object();
  for (const auto& [key, value] : req.params) query[key] = value;
  Json headers = Json::object();
  for (const auto& [key, value] : req.headers) headers[lowerText(key)] = value;
  return Json{{"method", req.method}, {"host", req.get_header_value("Host")}, {"path", req.path},
              {"query", query},       {"headers", headers},               {"class", routeClass},
              {"status", status}};
}

}  // namespace

void RequestLog::add(Json entry) {
  std::lock_guard lock(mutex_);
  // The log keeps the newest 2000 entries, dropping the oldest first.
  if (entries_.size() >= 2000) entries_.erase(entries_.begin());
  entries_.push_back(std::move(entry));
}

// The copy is made under the lock, so the caller gets a snapshot that later requests do not
// change.
Json RequestLog::list() const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  for (const auto& e : entries_) out.push_back(e);
  return out;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void PanelContext::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(pauseMutex_);
  // The predicate is checked before waiting, so once stopping is set every pause, including later
  // ones, returns at once.
  pauseWake_.wait_for(lock, delay, [this] { return stopping_; });
}

void PanelContext::stopPauses() {
  {
    std::lock_guard lock(pauseMutex_);
    // The flag is set under the mutex before the wake-up, so a waiter between checking the
    // predicate and sleeping cannot miss it.
    stopping_ = true;
  }
  pauseWake_.notify_all();
}

int64_t PanelContext::now() const {
  const int64_t stopped = stoppedAt_.load();
  // While stopped, every caller sees the same fixed second; kRunning marks the wall clock.
  return stopped == kRunning ? static_cast<int64_t>(std::time(nullptr)) : stopped;
}

// nullopt starts the wall clock again.
void PanelContext::setClock(std::optional<int64_t> stoppedAt) { stoppedAt_.store(stoppedAt.value_or(kRunning)); }

bool PanelContext::clockStopped() const { return stoppedAt_.load() != kRunning; }

// Lookup order is JSON body field, then uploaded file part, then query or form parameter. JSON
// true becomes "1" and numbers their text (5 gives "5"); false becomes "" and so counts as absent
// without falling back; arrays and objects fall through.
std::optional<std::string> ApiCall::input(const std::string& key) const {
  std::optional<std::string> value;
  const std::string contentType = lowerText(req.get_header_value("Content-Type"));
  if (contentType.find("json") != std::string::npos) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_object() && body.contains(key) && !body.at(key).is_null()) {
      const Json& v = body.at(key);
      if (v.is_string()) value = v.get<std::string>();
      else if (v.is_boolean()) value = v.get<bool>() ? "1" : "";
      else if (v.is_number()) value = v.dump();
    }
  }
  if (!value && req.has_file(key)) value = req.get_file_value(key).content;
  if (!value && req.has_param(key)) value = req.get_param_value(key);
  if (!value) return std::nullopt;
  if (key != "password" && key != "password_confirmation" && key != "current_password") {
    const size_t first = value->find_first_not_of(" \t\r\n\v");
    const size_t last = value->find_last_not_of(" \t\r\n\v");
    *value = first == std::string::npos ? std::string() : value->substr(first, last - first + 1);
  }
  if (value->empty()) return std::nullopt;
  return value;
}

void installPanelRoutes(httplib::Server& server, PanelContext& ctx) {
  const auto handler = [&ctx](const httplib::Request& req, httplib::Response& res) {
    handle(req, res, ctx);
    // A handler that set no status, such as the remote configuration document, answers 200, and
    // the log records 200.
    if (res.status == -1) res.status = 200;
    const std::string path = routedPath(req.path);
    // The class is worked out again from the same host and path, for the log entry only.
    const std::string routeClass = classify(hostName(req), path, ctx);
    ctx.requests.add(requestRecord(req, routeClass, res.status));
    std::fprintf(stderr, "panel: %s %s %s %d\n", req.method.c_str(), req.get_header_value("Host").c_str(),
                 req.path.c_str(), res.status);
  };
  // Every method goes through one catch-all handler, so unknown paths and wrong methods get the
  // framework-style answers from handle instead of the library's own.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
}

void answerProbe(const httplib::Request& req, httplib::Response& res) {
  const std::string path = routedPath(req.path);
  // Trailing slashes are ignored here too, so "/generate_204/" also gets the empty 204.
  if (path == "/generate_204") {
    res.status = 204;
  } else if (path == "/library/test/success.html") {
    res.set_content("<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>", "text/html");
  } else if (path == "/ip") {
    // /ip answers with the connecting peer's address as the server sees it.
    res.set_content(phpJson(Json{{"ip", req.remote_addr}}), "application/json");
  } else {
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
}

bool userAvailable(const User& user, int64_t now) {
  // A null expiredAt never ends; one equal to now counts as ended. Traffic use is not checked
  // here: node sign-in adds that test itself.
  return !user.banned && user.transferEnable != 0 && (!user.expiredAt || *user.expiredAt > now);
}

}  // namespace panel
