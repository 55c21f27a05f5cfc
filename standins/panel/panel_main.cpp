// The panel stand-in: an Xboard-like panel over HTTPS on loopback, the
// remote configuration document, the subscription's nodes as real loopback
// proxies, a plain-HTTP connectivity-check server and a control port.
// See README.md beside this file.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "faults.h"
#include "host_map.h"
#include "node_proxy.h"
#include "common/server_process.h"
#include "panel_server.h"

namespace fs = std::filesystem;
using namespace panel;

namespace {

constexpr const char* kUsage =
    "usage: omra-panel-standin --data FILE [--port N] [--control-port N] [--probe-port N]\n"
    "                          [--port-file FILE] [--cert FILE --key FILE] [--api-base URL]\n"
    "                          [--host-map NAME[:PORT]=ADDRESS[:PORT]]... [--faults FILE]\n";

// A port of 0 asks the system for any free port; the certificate and key default to the test CA
// directory fixed at build time.
struct Options {
  fs::path data;
  int port = 0;
  int controlPort = 0;
  int probePort = 0;
  fs::path portFile;
  fs::path cert = fs::path(OMRA_TEST_CA_DIR) / "server.pem";
  fs::path key = fs::path(OMRA_TEST_CA_DIR) / "server-key.pem";
  std::string apiBase;
  std::vector<std::string> hostMap;
  fs::path faults;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "omra-panel-standin: " << message << "\n";
  std::exit(2);
}

// Accepts only a whole decimal string from 0 to 65535: "80x" fails because stoi stops early and
// `used` falls short of the length, and a value beyond int range throws and falls through to fail,
// which exits with status 2.
int portArgument(const std::string& name, const std::string& value) {
  try {
    size_t used = 0;
    const int port = std::stoi(value, &used);
    if (used == value.size() && port >= 0 && port <= 65535) return port;
  } catch (const std::exception&) {
  }
  fail(name + " needs a port number 0-65535, not " + value);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as this option's value and moves i past it, so "--port 8080"
    // consumes both words; an option given last, with nothing after it, exits with the usage text.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value\n" + kUsage);
      return argv[++i];
    };
    if (a == "--data") o.data = value();
    else if (a == "--port") o.port = portArgument(a, value());
    else if (a == "--control-port") o.controlPort = portArgument(a, value());
    else if (a == "--probe-port") o.probePort = portArgument(a, value());
    else if (a == "--port-file") o.portFile = value();
    else if (a == "--cert") o.cert = value();
    else if (a == "--key") o.key = value();
    else if (a == "--api-base") o.apiBase = value();
    else if (a == "--host-map") o.hostMap.push_back(value());
    else if (a == "--faults") o.faults = value();
    else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      fail("unknown argument " + a + "\n" + kUsage);
    }
  }
  // --data is the only required option; every other field keeps its default.
  if (o.data.empty()) fail(std::string("--data is required\n") + kUsage);
  return o;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes the file whole or not at all (temporary file, then rename).
void writeAtomically(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // The flush result reports a failed write before the rename, so a cut-off file is never
    // renamed into place.
    if (!out.flush()) fail("cannot write " + temporary.string());
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) fail("cannot write " + path.string() + ": " + error.message());
}

std::thread serve(httplib::Server& server) {
  std::thread thread = standin::serveInBackground(server);
  // A thread that cannot be joined means serveInBackground did not start the server; exiting here
  // avoids joining it at shutdown.
  if (!thread.joinable()) fail("a server did not start");
  return thread;
}

void configure(httplib::Server& server) {
  // Each server gets its own pool of 32 workers; a handler held in a fault delay occupies one
  // worker for the whole delay.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_timeout(2);
  server.set_read_timeout(30);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);

  // Blocked here, before any server or relay thread exists, so threads created later inherit the
  // mask; waitForStop at the end receives the signal from this set.
  const sigset_t signals = standin::blockStopSignals();

  // Kept on the heap and never destroyed (the process leaves through _Exit), because route
  // handlers and node hooks keep pointers to it.
  auto ctx = std::make_unique<PanelContext>();
  try {
    ctx->state.data = parsePanelData(readFile(options.data));
  } catch (const std::exception& e) {
    fail(options.data.string() + ": " + e.what());
  }
  if (!options.faults.empty()) {
    // Parsing without exceptions turns bad JSON into a discarded value, which is not an array and
    // so goes to faults.add as a single entry; whatever add throws is reported with the file's
    // name.
    const Json faults = Json::parse(readFile(options.faults), nullptr, false);
    try {
      if (faults.is_array()) {
        for (const auto& f : faults) ctx->faults.add(f);
      } else {
        ctx->faults.add(faults);
      }
    } catch (const std::exception& e) {
      fail(options.faults.string() + ": " + e.what());
    }
  }

  httplib::SSLServer https(options.cert.c_str(), options.key.c_str());
  if (!https.is_valid()) fail("cannot load the certificate " + options.cert.string() + " / " + options.key.string());
  httplib::Server probe;
  httplib::Server control;
  for (auto* server : {static_cast<httplib::Server*>(&https), &probe, &control}) configure(*server);
  const auto bind = [](httplib::Server& server, int port, const char* what) {
    // With port 0, bindServer returns the port actually bound, and that number is what the port
    // file and the printed lines report; 0 or less means the bind failed.
    const int bound = standin::bindServer(server, "127.0.0.1", port);
    if (bound <= 0) fail(std::string("cannot listen on 127.0.0.1:") + std::to_string(port) + " (" + what + ")");
    return bound;
  };
  const int httpsPort = bind(https, options.port, "https");
  const int probePort = bind(probe, options.probePort, "probe");
  const int controlPort = bind(control, options.controlPort, "control");

  // The probe host names land on this stand-in unless the command line maps them.
  auto hosts = std::make_shared<HostMap>();
  try {
    for (const auto& entry : options.hostMap) hosts->add(entry);
    for (const char* name : {"probe.example", "*.probe.example"}) {
      const std::string n = name;
      if (!hosts->names(n + ":80") && !hosts->names(n)) hosts->add(n + ":80=127.0.0.1:" + std::to_string(probePort));
      if (!hosts->names(n + ":443") && !hosts->names(n))
        hosts->add(n + ":443=127.0.0.1:" + std::to_string(httpsPort));
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }

  NodeHooks hooks;
  PanelContext* shared = ctx.get();
  // A node accepts a client only when the username is some user's uuid, the password repeats it,
  // the user is available at the context's clock, and u + d is still below transfer_enable; -1
  // refuses.
  hooks.authorize = [shared](const std::string& username, const std::string& password) -> int64_t {
    std::lock_guard lock(shared->state.mutex);
    const User* user = shared->state.userByUuid(username);
    const int64_t now = shared->now();
    if (!user || password != username || !userAvailable(*user, now) || user->u + user->d >= user->transferEnable)
      return -1;
    return user->id;
  };
  // Relayed bytes are added under the state lock; an id that no longer resolves to a user is
  // ignored.
  hooks.account = [shared](int64_t userId, int64_t up, int64_t down) {
    std::lock_guard lock(shared->state.mutex);
    if (User* user = shared->state.userById(userId)) {
      user->u += up;
      user->d += down;
    }
  };
  std::vector<std::unique_ptr<NodeProxy>> nodes;
  Json nodePorts = Json::object();
  // Only http and socks nodes get a real proxy; their bound ports go into servedPorts, which the
  // subscription renderer reads, and into the port file.
  for (const auto& node : ctx->state.data.nodes) {
    if (!node.served()) continue;
    auto proxy = std::make_unique<NodeProxy>(node.name, node.type, hosts, hooks, ctx->state.data.settings.nodeAuth);
    try {
      const int port = proxy->start(node.port);
      ctx->servedPorts[node.name] = port;
      nodePorts[node.name] = port;
    } catch (const std::exception& e) {
      fail(e.what());
    }
    nodes.push_back(std::move(proxy));
  }

  ctx->apiBase = !options.apiBase.empty()
                     ? options.apiBase
                     : "https://api.omra.example" + (httpsPort == 443 ? std::string() : ":" + std::to_string(httpsPort));
  ctx->ports = Json{{"https", httpsPort}, {"control", controlPort}, {"probe", probePort}, {"nodes", nodePorts}};
  installPanelRoutes(https, *ctx);
  probe.Get(".*", [](const httplib::Request& req, httplib::Response& res) { answerProbe(req, res); });
  installControlRoutes(control, *ctx);

  // The port file is written only after all three servers are serving, so its appearance means
  // every listed port can be reached.
  std::thread httpsThread = serve(https);
  std::thread probeThread = serve(probe);
  std::thread controlThread = serve(control);
  if (!options.portFile.empty()) writeAtomically(options.portFile, ctx->ports.dump(2) + "\n");

  // "ready" comes after every port line and is flushed, so a parent reading stdout can wait for
  // that line alone.
  std::printf("listening 127.0.0.1:%d\n", httpsPort);
  std::printf("control 127.0.0.1:%d\n", controlPort);
  std::printf("probe 127.0.0.1:%d\n", probePort);
  for (const auto& node : ctx->state.data.nodes)
    if (node.served()) std::printf("node %s 127.0.0.1:%d\n", node.name.c_str(), ctx->servedPorts[node.name]);
  std::printf("ready\n");
  std::fflush(stdout);

  const int received = standin::waitForStop(signals);
  std::fprintf(stderr, "omra-panel-standin: stopping on signal %d\n", received);
  // Pauses are ended first, so handlers held in fault delays return and the server stops below do
  // not wait out their delays.
  ctx->stopPauses();
  for (auto& node : nodes) node->stop();
  https.stop();
  probe.stop();
  control.stop();
  httpsThread.join();
  probeThread.join();
  controlThread.join();
  // Relayed connections may still run on detached threads; leave without
  // tearing down what they use.
  std::fflush(stderr);
  // _Exit does not flush stdio buffers, which is why stderr is flushed just before it; the exit
  // status is 0.
  std::_Exit(0);
}
