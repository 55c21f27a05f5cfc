// The stand-in proxy core.
//   clash.mihomo -t -d DIR -f FILE   checks a configuration (exit status 0 = accepted)
//   clash.mihomo -d DIR -f FILE      runs it until terminated
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <type_traits>

#include "config.h"
#include "cors.h"
#include "engine.h"
#include "inbound.h"
#include "log.h"
#include "safe_path.h"
#include "streams.h"
#include "tun_device.h"

namespace fs = std::filesystem;
using namespace standin;

namespace {

// The release the model follows. OMRA_STANDIN_CORE_VERSION, when set, is
// reported instead, so a test can play an older or an alpha core.
// How long applying the first configuration takes after the controller is
// up: a moment by default (a real core loading rule data takes longer);
// OMRA_STANDIN_APPLY_DELAY_MS sets it, so a test can widen the window.
std::chrono::milliseconds initialApplyTime() {
  const char* given = std::getenv("OMRA_STANDIN_APPLY_DELAY_MS");
  if (!given || !*given) return std::chrono::milliseconds(50);
  return std::chrono::milliseconds(std::clamp(std::atoi(given), 0, 60000));
}

std::string reportedVersion() {
  const char* given = std::getenv("OMRA_STANDIN_CORE_VERSION");
  return given && *given ? given : "v1.19.2-standin";
}

// Whether this core may open a TUN device. A real core needs CAP_NET_ADMIN
// (from root, or from its launcher as an ambient capability); the stand-in
// looks for that ambient capability, or for the marker its own launcher
// sets when it grants the rights, since tests often run as root anyway.
bool hasTunRights() {
  if (const char* marker = std::getenv("OMRA_TUN_PRIVILEGED"); marker && std::string(marker) == "1") return true;
  std::ifstream status("/proc/self/status");
  std::string line;
  constexpr unsigned kCapNetAdmin = 12;
  while (std::getline(status, line)) {
    if (line.rfind("CapAmb:", 0) != 0) continue;
    const unsigned long long ambient = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (ambient >> kCapNetAdmin) & 1ULL;
  }
  return false;
}

// Without the rights a real core logs the failure and runs on with TUN off.
void applyTunRights(CoreConfig& config) {
  static const bool rights = hasTunRights();
  if (!config.tunEnable || rights) return;
  logError("Start TUN listening error: configure tun interface: operation not permitted");
  config.tunEnable = false;
}

struct Arguments {
  bool test = false;
  fs::path home;
  fs::path file;
};

bool parseArguments(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-t") {
      args.test = true;
    } else if ((a == "-d" || a == "-f") && i + 1 < argc) {
      (a == "-d" ? args.home : args.file) = argv[++i];
    } else if (a == "-v") {
      std::printf("Mihomo Meta %s linux amd64 (stand-in)\n", reportedVersion().c_str());
      std::exit(0);
    } else {
      return false;
    }
  }
  if (args.home.empty()) args.home = fs::current_path();
  if (args.file.empty()) args.file = args.home / "config.yaml";
  args.file = fs::absolute(args.file);  // the reload without a path reads it from there
  return true;
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Standard Base64, padding optional; none when a character is not of the alphabet.
std::optional<std::string> base64Decoded(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t value = alphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// The configuration text, as the core finds it: CLASH_CONFIG_STRING (Base64)
// in its environment replaces the file given with "-f".
std::optional<std::string> configurationText(const Arguments& args) {
  if (const char* given = std::getenv("CLASH_CONFIG_STRING"); given && *given) {
    auto text = base64Decoded(given);
    if (!text) logFatal("Initial configuration error: illegal base64 data in CLASH_CONFIG_STRING");
    return text;
  }
  auto text = readFile(args.file);
  if (!text) logFatal("Initial configuration error: open " + args.file.string() + ": no such file or directory");
  return text;
}

// Loads and checks a configuration. The core's parser stops at the first
// problem: `firstError` is that one, as the parser words it (without the
// "Parse config error: " the running core puts before it when it logs it).
std::optional<CoreConfig> loadFirst(const std::string& text, const fs::path& home, std::string& firstError) {
  ConfigLoad load = loadConfig(text, home);
  if (load.config) return std::move(load.config);
  firstError = !load.fatal.empty() ? load.fatal : load.errors.front();
  const std::string prefix = "Parse config error: ";
  if (firstError.rfind(prefix, 0) == 0) firstError.erase(0, prefix.size());
  return std::nullopt;
}

// A -f file that does not exist is created holding "mixed-port: 7890", as
// the core's start-up does before anything reads it (check mode included).
void createMissingConfigFile(const Arguments& args) {
  if (const char* given = std::getenv("CLASH_CONFIG_STRING"); given && *given) return;
  std::error_code ec;
  if (fs::exists(args.file, ec) || ec) return;
  logInfo("Can't find config, create a initial config file");
  std::ofstream out(args.file, std::ios::binary);
  out << "mixed-port: 7890";
}

int checkMode(const Arguments& args) {
  createMissingConfigFile(args);
  const auto text = configurationText(args);
  if (!text) return 1;
  const bool fromEnvironment = std::getenv("CLASH_CONFIG_STRING") && *std::getenv("CLASH_CONFIG_STRING");
  std::string error;
  if (!loadFirst(*text, args.home, error)) {
    logError(error);
    if (fromEnvironment) {
      std::printf("configuration test failed\n");
    } else {
      std::printf("configuration file %s test failed\n", args.file.string().c_str());
    }
    return 1;
  }
  std::printf("configuration file %s test is successful\n", args.file.string().c_str());
  return 0;
}

// A group delay test's timeout: a decimal 32-bit integer (strconv.ParseInt
// with an optional sign); none otherwise.
std::optional<long long> groupDelayTimeout(const std::string& text) {
  const size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (start == text.size() || text.size() - start > 10) return std::nullopt;
  long long value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  if (text[0] == '-') value = -value;
  if (value < -2147483648LL || value > 2147483647LL) return std::nullopt;
  return value;
}

// A delay test's timeout as the core reads it: a decimal 16-bit integer (an
// optional sign, then digits); none otherwise, also when out of range.
std::optional<int> delayTimeout(const std::string& text) {
  const size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  long value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > 32768) return std::nullopt;
  }
  if (text[0] == '-') value = -value;
  if (value < -32768 || value > 32767) return std::nullopt;
  return static_cast<int>(value);
}

// Applying a configuration loads its rule sets (the check never does). The
// stand-in reads the files of its file providers without parsing them; one it
// cannot read is logged and the configuration runs on, as in the core.
void loadRuleSets(const CoreConfig& config) {
  for (const auto& [name, file] : config.ruleProviderFiles) {
    logInfo("Start initial provider " + name);
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
      logError("initial rule provider " + name + " error: read " + file.string() + ": is a directory");
    } else if (!std::ifstream(file, std::ios::binary)) {
      logError("initial rule provider " + name + " error: open " + file.string() + ": no such file or directory");
    }
  }
}

std::string listenHost(const CoreConfig& config) {
  if (!config.allowLan) return "127.0.0.1";
  return config.bindAddress == "*" ? "" : config.bindAddress;
}

// The configuration field `key` of a request: absent or null is nothing,
// another type than the one wanted refuses the request.
template <class T>
bool requestField(const Json& request, const char* key, std::optional<T>& out) {
  const auto it = request.find(key);
  if (it == request.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, int>) {
    if (!it->is_number_integer()) return false;
    const int64_t value = it->get<int64_t>();
    // A port the system cannot bind is refused at binding time, as in the core.
    out = value < 0 || value > 0x7fffffff ? -1 : static_cast<int>(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
  } else {
    if (!it->is_string()) return false;
    out = it->get<std::string>();
  }
  return true;
}

class Core {
 public:
  Core(Arguments args, CoreConfig config)
      : args_(std::move(args)), engine_(config), inbounds_(engine_), tun_(args_.home) {
    engine_.awaitFirstApply();
    tun_.follow(config.tunEnable);
  }

  // The configuration the core started with, once its controller is up.
  void applyInitial(const CoreConfig& config) {
    engine_.apply(config);
    applyPorts(config);
    loadRuleSets(config);
  }

  // Opens the proxy ports of the configuration; a port that cannot be bound is logged.
  std::string applyPorts(const CoreConfig& config) {
    const std::string host = listenHost(config);
    std::string firstError;
    const std::pair<InboundKind, int> wanted[] = {
        {InboundKind::Http, config.port}, {InboundKind::Socks, config.socksPort}, {InboundKind::Mixed, config.mixedPort}};
    for (const auto& [kind, port] : wanted) {
      const std::string error = inbounds_.set(kind, host, port);
      if (!error.empty()) {
        logError("Start proxy listener error: " + error);
        if (firstError.empty()) firstError = error;
      }
    }
    return firstError;
  }

  // A controller that cannot listen is logged; the core runs on without it.
  void startController(const CoreConfig& config) {
    if (config.externalController.empty()) return;
    std::string host;
    int port = 0;
    if (!splitHostPort(config.externalController, host, port)) {
      logError("External controller listen error: listen tcp " + config.externalController + ": invalid address");
      return;
    }
    if (host.empty()) host = "0.0.0.0";
    secret_ = config.secret;
    cors_ = CorsPolicy{config.corsAllowOrigins, config.corsAllowPrivateNetwork};
    routes();
    errno = 0;
    if (!server_.bind_to_port(host.c_str(), port)) {
      std::string reason = errno ? std::strerror(errno) : "bind failed";
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      logError("External controller listen error: listen tcp " + config.externalController + ": bind: " + reason);
      return;
    }
    logInfo("RESTful API listening at: " + joinHostPort(host, port));
    std::thread([this] {
      int64_t up = engine_.uploadTotal(), down = engine_.downloadTotal();
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int64_t nowUp = engine_.uploadTotal(), nowDown = engine_.downloadTotal();
        upRate_ = nowUp - up;
        downRate_ = nowDown - down;
        up = nowUp;
        down = nowDown;
      }
    }).detach();
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    thread_.detach();
  }

  // SIGHUP: the configuration is read again and applied as a forced reload;
  // one that is refused is logged and the running one kept. The controller
  // keeps its address and secret.
  void reloadOnSignal() {
    Json request = Json::object();
    if (const char* given = std::getenv("CLASH_CONFIG_STRING"); given && *given) {
      if (auto text = base64Decoded(given)) request["payload"] = *text;
    }
    const std::string error = reload(request, true);
    if (error.empty()) return;
    const std::string prefix = "Parse config error: ";
    logError(error.rfind(prefix, 0) == 0 ? error : prefix + error);
  }

  // SIGTERM or SIGINT: what the core cleans up before it ends.
  void shutdown() {
    tun_.shutdown();
    logWarning("Mihomo shutting down");
  }

 private:
  static void json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
  }
  static void message(httplib::Response& res, int status, const std::string& text) {
    json(res, status, Json{{"message", text}});
  }
  static void noContent(httplib::Response& res) { res.status = 204; }

  // A request body as the core decodes it: an empty one is no JSON.
  static std::optional<Json> body(const httplib::Request& req) {
    if (req.body.empty()) return std::nullopt;
    Json value = Json::parse(req.body, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }

  // Loads the `payload` of a request, else the file at its `path`, else the
  // file the core was started with. Only a forced reload rebinds the
  // listeners; TUN follows the file either way. Returns why it was refused.
  std::string reload(const Json& request, bool force) {
    std::optional<std::string> payload, path;
    if (!requestField(request, "payload", payload) || !requestField(request, "path", path)) return "Body invalid";
    std::string text;
    if (payload && !payload->empty()) {
      text = *payload;
    } else {
      const fs::path file = path && !path->empty() ? fs::path(*path) : args_.file;
      if (!file.is_absolute()) return "path is not a absolute path";
      if (path && !path->empty() && !isSafePath(args_.home, *path)) return notSafePathError(args_.home, *path);
      const auto content = readFile(file);
      if (!content) return "open " + file.string() + ": no such file or directory";
      if (content->empty()) return "configuration file " + file.string() + " is empty";
      text = *content;
    }
    std::string error;
    auto loaded = loadFirst(text, args_.home, error);
    if (!loaded) return error;
    CoreConfig config = std::move(*loaded);
    applyTunRights(config);
    if (!force) {  // the listeners stay as they are
      const CoreConfig running = engine_.config();
      config.port = running.port;
      config.socksPort = running.socksPort;
      config.mixedPort = running.mixedPort;
      config.allowLan = running.allowLan;
      config.bindAddress = running.bindAddress;
    }
    engine_.apply(config);
    if (force) applyPorts(config);
    tun_.follow(config.tunEnable);
    loadRuleSets(config);
    logInfo("configuration reloaded");
    return "";
  }

  void routes() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // CORS comes first: a preflight is answered without the secret.
      if (applyCors(cors_, req, res)) return httplib::Server::HandlerResponse::Handled;
      if (secret_.empty()) return httplib::Server::HandlerResponse::Unhandled;
      if (req.get_header_value("Authorization") == "Bearer " + secret_)
        return httplib::Server::HandlerResponse::Unhandled;
      message(res, 401, "Unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) { json(res, 200, {{"hello", "mihomo"}}); });
    server_.Get("/version", [](const httplib::Request&, httplib::Response& res) {
      json(res, 200, {{"meta", true}, {"version", reportedVersion()}});
    });
    server_.Get("/configs", [this](const httplib::Request&, httplib::Response& res) {
      const CoreConfig config = engine_.config();
      json(res, 200,
           {{"port", inbounds_.port(InboundKind::Http)},
            {"socks-port", inbounds_.port(InboundKind::Socks)},
            {"mixed-port", inbounds_.port(InboundKind::Mixed)},
            {"redir-port", 0},
            {"tproxy-port", 0},
            {"allow-lan", config.allowLan},
            {"bind-address", config.bindAddress},
            {"mode", engine_.mode()},
            {"log-level", config.logLevel},
            {"ipv6", config.ipv6},
            {"tun", {{"enable", config.tunEnable}}}});
    });
    // Only `path` and `payload` are read (ports in the body are not); the
    // listeners are rebound only with force=true.
    server_.Put("/configs", [this](const httplib::Request& req, httplib::Response& res) {
      const auto request = body(req);
      if (!request || !request->is_object()) return message(res, 400, "Body invalid");
      const std::string error = reload(*request, req.get_param_value("force") == "true");
      if (!error.empty()) {
        logError(error);
        return message(res, 400, error);
      }
      noContent(res);
    });
    server_.Patch("/configs", [this](const httplib::Request& req, httplib::Response& res) {
      const auto request = body(req);
      if (!request || !request->is_object() || !patch(*request)) return message(res, 400, "Body invalid");
      noContent(res);
    });
    server_.Get("/proxies", [this](const httplib::Request&, httplib::Response& res) {
      json(res, 200, engine_.proxiesJson());
    });
    server_.Get(R"(/proxies/(.+)/delay)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      if (!engine_.proxyJson(name)) return message(res, 404, "Resource not found");
      const auto timeout = delayTimeout(req.get_param_value("timeout"));
      if (!timeout) return message(res, 400, "Body invalid");
      // No time at all: the deadline has passed before the test begins.
      if (*timeout <= 0) return message(res, 504, "Timeout");
      std::string error;
      const auto delay = engine_.delay(name, req.get_param_value("url"), Millis(*timeout), error);
      if (!delay) {
        if (error == "timeout") return message(res, 504, "Timeout");
        return message(res, 503, "An error occurred in the delay test");
      }
      json(res, 200, {{"delay", *delay}});
    });
    server_.Get(R"(/proxies/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      const auto item = engine_.proxyJson(req.matches[1]);
      if (!item) return message(res, 404, "Resource not found");
      json(res, 200, *item);
    });
    server_.Put(R"(/proxies/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string group = req.matches[1];
      const auto request = body(req);
      if (!request || !request->is_object() || !request->contains("name") || !(*request)["name"].is_string())
        return message(res, 400, "Body invalid");
      switch (engine_.select(group, (*request)["name"].get<std::string>())) {
        case Engine::SelectResult::Ok:
          return noContent(res);
        case Engine::SelectResult::NoSuchGroup:
          return message(res, 404, "Resource not found");
        case Engine::SelectResult::NotSelector:
          return message(res, 400, "Must be a Selector");
        case Engine::SelectResult::NoSuchMember:
          return message(res, 400, "Selector update error: proxy not exist");
      }
    });
    server_.Delete(R"(/proxies/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!engine_.proxyJson(req.matches[1])) return message(res, 404, "Resource not found");
      if (!engine_.unfix(req.matches[1])) return message(res, 400, "Body invalid");
      noContent(res);
    });
    server_.Get("/connections", [this](const httplib::Request&, httplib::Response& res) {
      json(res, 200, engine_.connectionsJson());
    });
    server_.Delete("/connections", [this](const httplib::Request&, httplib::Response& res) {
      engine_.closeAll();
      noContent(res);
    });
    server_.Delete(R"(/connections/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      engine_.close(req.matches[1]);
      noContent(res);
    });
    addStreamRoutes(server_, [this] {
      return TrafficRates{upRate_.load(), downRate_.load(), engine_.uploadTotal(), engine_.downloadTotal()};
    });
    // Every member is tested at once; the answer maps the members that
    // answered to their delays. An automatic group's pin is dropped first.
    server_.Get(R"(/group/(.+)/delay)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      const auto members = engine_.groupMembers(name);
      if (!members) return message(res, 404, "Resource not found");
      engine_.unfix(name);
      const auto timeout = groupDelayTimeout(req.get_param_value("timeout"));
      if (!timeout) return message(res, 400, "Body invalid");
      std::vector<std::optional<int64_t>> delays(members->size());
      if (*timeout > 0) {
        std::vector<std::thread> tests;
        for (size_t i = 0; i < members->size(); ++i) {
          tests.emplace_back([&, i] {
            std::string error;
            delays[i] = engine_.delay((*members)[i], req.get_param_value("url"), Millis(*timeout), error);
          });
        }
        for (auto& test : tests) test.join();
      }
      Json answer = Json::object();
      for (size_t i = 0; i < members->size(); ++i) {
        if (delays[i]) answer[(*members)[i]] = *delays[i];
      }
      if (answer.empty()) return message(res, 504, "get delay: all proxies timeout");
      json(res, 200, answer);
    });
    server_.Get("/providers/proxies", [this](const httplib::Request&, httplib::Response& res) {
      json(res, 200, engine_.proxyProvidersJson());
    });
    server_.Get(R"(/providers/proxies/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      const auto provider = engine_.proxyProviderJson(req.matches[1]);
      if (!provider) return message(res, 404, "Resource not found");
      json(res, 200, *provider);
    });
    server_.Get("/providers/rules", [this](const httplib::Request&, httplib::Response& res) {
      json(res, 200, engine_.ruleProvidersJson());
    });
    server_.Get("/rules", [this](const httplib::Request&, httplib::Response& res) {
      json(res, 200, engine_.rulesJson());
    });
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.status == 404 && res.body.empty()) message(res, 404, "Resource not found");
    });
  }

  // PATCH /configs. A field of the wrong type refuses the whole request
  // (false) before anything changes. Every listener is then set again, to
  // the port given or the one it listens on now (0 when it is not bound); a
  // port that cannot be bound is only logged and its listener stays closed.
  bool patch(const Json& request) {
    std::optional<std::string> modeWord, logLevel, bindAddress;
    std::optional<int> port, socksPort, mixedPort;
    std::optional<bool> allowLan, ipv6;
    if (!requestField(request, "mode", modeWord) || !requestField(request, "log-level", logLevel) ||
        !requestField(request, "bind-address", bindAddress) || !requestField(request, "port", port) ||
        !requestField(request, "socks-port", socksPort) || !requestField(request, "mixed-port", mixedPort) ||
        !requestField(request, "allow-lan", allowLan) || !requestField(request, "ipv6", ipv6))
      return false;
    const auto mode = modeWord ? parseMode(*modeWord) : std::optional<std::string>(engine_.mode());
    if (!mode) return false;

    CoreConfig config = engine_.config();
    if (allowLan) config.allowLan = *allowLan;
    if (bindAddress) config.bindAddress = *bindAddress;
    config.port = port.value_or(inbounds_.port(InboundKind::Http));
    config.socksPort = socksPort.value_or(inbounds_.port(InboundKind::Socks));
    config.mixedPort = mixedPort.value_or(inbounds_.port(InboundKind::Mixed));
    if (request.contains("tun") && request["tun"].is_object() && request["tun"].contains("enable") &&
        request["tun"]["enable"].is_boolean())
      config.tunEnable = request["tun"]["enable"].get<bool>();
    applyTunRights(config);
    if (logLevel) config.logLevel = *logLevel;
    if (ipv6) config.ipv6 = *ipv6;
    config.mode = *mode;
    applyPorts(config);
    engine_.apply(config);
    tun_.follow(config.tunEnable);
    if (modeWord) logInfo("Switch mode to " + *mode);
    return true;
  }

  Arguments args_;
  Engine engine_;
  Inbounds inbounds_;
  TunDevice tun_;
  httplib::Server server_;
  std::thread thread_;
  std::string secret_;
  CorsPolicy cors_;
  std::atomic<int64_t> upRate_{0};
  std::atomic<int64_t> downRate_{0};
};

int runMode(const Arguments& args) {
  createMissingConfigFile(args);
  const auto text = configurationText(args);
  if (!text) return 1;
  std::string error;
  auto config = loadFirst(*text, args.home, error);
  if (!config) {
    logFatal("Parse config error: " + error);
    return 1;
  }
  applyTunRights(*config);

  // Signals arrive on this thread only, taken by sigwait below: SIGHUP
  // reloads the configuration, SIGTERM and SIGINT end the core.
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGTERM);
  ::sigaddset(&signals, SIGINT);
  ::sigaddset(&signals, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  logInfo("Start initial configuration in progress");
  auto* core = new Core(args, *config);  // lives until the process ends
  // As the real core: the controller answers first, and the configuration
  // (proxies, rules, then the listeners) is applied after it, so for a
  // moment "GET /" answers while there are no proxies and no ports yet.
  core->startController(*config);
  std::this_thread::sleep_for(initialApplyTime());
  core->applyInitial(*config);
  logInfo("Initial configuration complete");

  for (;;) {
    int signal = 0;
    ::sigwait(&signals, &signal);
    if (signal != SIGHUP) break;
    core->reloadOnSignal();
  }
  core->shutdown();
  std::fflush(nullptr);
  ::_exit(0);  // connections and listeners end with the process
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Arguments args;
  if (!parseArguments(argc, argv, args)) {
    std::fprintf(stderr, "usage: clash.mihomo [-t] -d DIR -f FILE\n");
    return 2;
  }
  return args.test ? checkMode(args) : runMode(args);
}
