// The probe stand-in: answers the connectivity-check paths over plain HTTP and
// HTTPS on loopback, only under the probe domain and its subdomains.
//
//   probe-standin [--bind ADDRESS] [--http-port N] [--https-port N]
//                 [--cert FILE --key FILE] [--domain NAME]
//
// Port 0 (the default) takes a free port; HTTPS runs only with a certificate.
// Once listening it prints "probe-standin: http=PORT https=PORT" (0 when not
// serving) on standard output, logs one line per request on standard error,
// and serves until SIGTERM, SIGINT or SIGHUP (exit status 0).
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "common/server_process.h"

namespace {

// The defaults listen on loopback with free ports and plain HTTP only.
struct Options {
  std::string bind = "127.0.0.1";
  int httpPort = 0;
  int httpsPort = 0;
  bool https = false;
  std::string cert;
  std::string key;
  std::string domain = "probe.example";
};

// Exits with status 2 on any command-line error.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "probe-standin: " << problem << "\n"
            << "usage: probe-standin [--bind ADDRESS] [--http-port N] [--https-port N] [--cert FILE --key FILE]"
               " [--domain NAME]\n";
  std::exit(2);
}

// strtol must use the whole text, so "80x", "-1" and "" are rejected. "0" is accepted and means a
// free port.
int portValue(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 65535) usage("bad port: " + text);
  return static_cast<int>(value);
}

// Every option takes a value, so a flag given last with no value is an error. A repeated option
// keeps its last value.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage("missing value for " + arg);
    const std::string value = argv[++i];
    if (arg == "--bind") {
      options.bind = value;
    } else if (arg == "--http-port") {
      options.httpPort = portValue(value);
    } else if (arg == "--https-port") {
      options.httpsPort = portValue(value);
    } else if (arg == "--cert") {
      options.cert = value;
    } else if (arg == "--key") {
      options.key = value;
    } else if (arg == "--domain") {
      options.domain = value;
    } else {
      usage("unknown option " + arg);
    }
  }
  // HTTPS runs only when both the certificate and the key are given.
  if (options.cert.empty() != options.key.empty()) usage("--cert and --key go together");
  options.https = !options.cert.empty();
  return options;
}

// The host of a Host header, without the port and lower-cased.
std::string hostName(std::string host) {
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.find(']') - 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// Accepts the domain itself or any name ending in "." plus the domain. "a.probe.example" matches,
// while "xprobe.example" does not.
bool isUnderDomain(const std::string& host, const std::string& domain) {
  return host == domain ||
         (host.size() > domain.size() + 1 && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
          host[host.size() - domain.size() - 1] == '.');
}

// Installs the same host check, routes and logger on both the HTTP and the HTTPS server.
void serve(httplib::Server& server, const Options& options, const char* scheme) {
  const std::string domain = options.domain;
  // A request that names no probe host did not come the way probes come.
  server.set_pre_routing_handler([domain](const httplib::Request& req, httplib::Response& res) {
    // The pre-routing handler runs before any route, so a request under another host gets 421 on
    // every path, known or not.
    if (isUnderDomain(hostName(req.get_header_value("Host")), domain)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 421;
    res.set_content("misdirected request\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.Get("/library/test/success.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>", "text/html");
  });
  server.Get("/ip", [](const httplib::Request& req, httplib::Response& res) {
    // Echoes the peer address of the connection as it was seen.
    res.set_content("{\"origin\": \"" + req.remote_addr + "\"}\n", "application/json");
  });
  server.set_logger([scheme](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "probe-standin: %s %s %s %s %d\n", scheme, req.method.c_str(),
                 req.get_header_value("Host").c_str(), req.path.c_str(), res.status);
  });
  // Idle keep-alive connections close after one second, which keeps stop() from waiting long on
  // open sockets.
  server.set_keep_alive_timeout(1);
}

// Port 0 returns the port that was actually bound. A failure exits with status 1.
int bindServer(httplib::Server& server, const std::string& address, int port, const char* what) {
  const int bound = standin::bindServer(server, address, port);
  if (bound <= 0) {
    std::cerr << "probe-standin: cannot listen for " << what << " on " << address << ":" << port << "\n";
    std::exit(1);
  }
  return bound;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  // This runs before any server thread exists, so the threads created later inherit the signal
  // mask it sets.
  const sigset_t stopSignals = standin::blockStopSignals();

  httplib::Server http;
  serve(http, options, "http");
  const int httpPort = bindServer(http, options.bind, options.httpPort, "http");

  std::unique_ptr<httplib::SSLServer> https;
  int httpsPort = 0;
  if (options.https) {
    https = std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str());
    // A certificate or key that fails to load ends the run with status 1 before anything is
    // printed.
    if (!https->is_valid()) {
      std::cerr << "probe-standin: cannot load " << options.cert << " and " << options.key << "\n";
      return 1;
    }
    serve(*https, options, "https");
    httpsPort = bindServer(*https, options.bind, options.httpsPort, "https");
  }

  std::thread httpThread = standin::serveInBackground(http);
  std::thread httpsThread;
  if (https) httpsThread = standin::serveInBackground(*https);
  // Both threads are checked before the ready line, so the line appears only when every requested
  // server runs.
  if (!httpThread.joinable() || (https && !httpsThread.joinable())) {
    std::cerr << "probe-standin: a server did not start\n";
    return 1;
  }
  std::printf("probe-standin: http=%d https=%d\n", httpPort, httpsPort);
  // The flush makes the ready line reach a reader on a pipe at once.
  std::fflush(stdout);

  standin::waitForStop(stopSignals);
  http.stop();
  if (https) https->stop();
  // httpsThread stays default-constructed and unjoinable when HTTPS is off, so only started
  // threads are joined.
  for (std::thread* thread : {&httpThread, &httpsThread})
    if (thread->joinable()) thread->join();
  return 0;
}
