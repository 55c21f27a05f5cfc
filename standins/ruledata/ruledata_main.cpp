// The rule-data stand-in: serves the 19 rule-data resources over HTTPS on
// loopback under the public download paths, with ETag and Last-Modified
// validators and 304 answers, and a control port that makes one file come
// out corrupt or truncated and reports what was transferred. See README.md.
#include <httplib.h>
#include <openssl/sha.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/server_process.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The defaults take data and certificates from build-time directories, loopback addresses and free
// ports.
constexpr const char* kUsage =
    "usage: omra-ruledata-standin [--data DIR] [--port N] [--control-port N] [--port-file FILE]\n"
    "                             [--cert FILE --key FILE]\n";
// Release downloads are resolved under this prefix and rule sets under the next one.
constexpr const char* kReleasePath = "/MetaCubeX/meta-rules-dat/releases/download/latest/";
constexpr const char* kRuleSetPath = "/MetaCubeX/meta-rules-dat/meta/geo/geosite/";

// Every failure exits with status 2, including failures while loading files.
[[noreturn]] void fail(const std::string& message) {
  std::cerr << "omra-ruledata-standin: " << message << "\n";
  std::exit(2);
}

struct Options {
  fs::path data = OMRA_RULEDATA_STANDIN_DATA;
  int port = 0;
  int controlPort = 0;
  fs::path portFile;
  fs::path cert = fs::path(OMRA_TEST_CA_DIR) / "server.pem";
  fs::path key = fs::path(OMRA_TEST_CA_DIR) / "server-key.pem";
};

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value\n" + kUsage);
      return argv[++i];
    };
    auto port = [&]() {
      const std::string v = value();
      // Only digits up to 65535 are accepted. "0" asks for a free port.
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) > 65535)
        fail(a + " needs a port number 0-65535");
      return std::stoi(v);
    };
    if (a == "--data") o.data = value();
    else if (a == "--port") o.port = port();
    else if (a == "--control-port") o.controlPort = port();
    else if (a == "--port-file") o.portFile = value();
    else if (a == "--cert") o.cert = value();
    else if (a == "--key") o.key = value();
    else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      fail("unknown argument " + a + "\n" + kUsage);
    }
  }
  return o;
}

// Reads the whole file as bytes and fails the run when it cannot be opened.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Formats an HTTP date in GMT, as used by Last-Modified and compared byte for byte in answer.
std::string httpDate(std::time_t t) {
  char text[64];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// The tag is the first 12 bytes of the SHA-256 digest as 24 hex digits, in quotes. Any change to
// the body, including a fault, changes the tag.
std::string etagOf(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string tag = "\"";
  for (int i = 0; i < 12; ++i) {
    tag.push_back(hex[digest[i] >> 4]);
    tag.push_back(hex[digest[i] & 15]);
  }
  return tag + "\"";
}

// One served file, as it is now.
struct Served {
  std::string body;
  std::string etag;
  std::string lastModified;
};

// The files, the faults switched on and the transfer counters. Any thread.
class Store {
 public:
  // Loads everything once at start: the three data files plus every .mrs file in the ruleset
  // directory. Each file gets the same publication time.
  explicit Store(const fs::path& dir) {
    const std::time_t published = 1767225600;  // one fixed edition date
    auto add = [&](const std::string& name, const fs::path& file) {
      files_[name] = readFile(file);
      published_[name] = published;
    };
    add("GeoIP.dat", dir / "GeoIP.dat");
    add("GeoSite.dat", dir / "GeoSite.dat");
    add("ASN.mmdb", dir / "GeoLite2-ASN.mmdb");
    for (const auto& entry : fs::directory_iterator(dir / "ruleset"))
      if (entry.path().extension() == ".mrs") add(entry.path().filename().string(), entry.path());
  }

  std::optional<Served> get(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    if (it == files_.end()) return std::nullopt;
    // Works on a copy, so faults never change the stored bytes. Clearing a fault restores the
    // original body and tag.
    std::string body = it->second;
    const std::string fault = faults_.count(name) ? faults_[name] : "";
    // A missing file is answered like an unknown name, with 404.
    if (fault == "missing") return std::nullopt;
    if (fault == "corrupt") {
      // Broken where a reader looks first: a rule set becomes one valid
      // Zstandard frame whose content is no rule set; a geodata file loses
      // its first entry's framing; a MaxMind file its metadata (at the end).
      const auto endsWith = [&](const char* suffix) {
        const std::string tail = suffix;
        return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
      };
      if (endsWith(".mrs")) {
        // The replacement rule set is read from disk on every request while the fault is on.
        body = readFile(corruptRuleSet_);
      } else if (endsWith(".mmdb")) {
        // The last 64 bytes, or the whole file when it is shorter, are overwritten.
        for (size_t i = body.size() > 64 ? body.size() - 64 : 0; i < body.size(); ++i) body[i] = '\xFF';
      } else {
        for (size_t i = 0; i < 64 && i < body.size(); ++i) body[i] = '\xFF';
      }
    } else if (fault == "truncate") {
      // Keeps nine tenths, rounded down: 1000 bytes become 900.
      body.resize(body.size() * 9 / 10);
    }
    // A faulted file is dated one day later, so an If-Modified-Since copied from a clean fetch no
    // longer matches.
    const std::time_t modified = published_[name] + (fault.empty() ? 0 : 86400);
    return Served{body, etagOf(body), httpDate(modified)};
  }

  void setFault(const std::string& name, const std::string& mode) {
    std::lock_guard lock(mutex_);
    // "none" or an empty mode clears the fault.
    if (mode.empty() || mode == "none") faults_.erase(name);
    else faults_[name] = mode;
  }
  bool knows(const std::string& name) {
    std::lock_guard lock(mutex_);
    return files_.count(name) > 0;
  }
  void setCorruptRuleSet(fs::path file) { corruptRuleSet_ = std::move(file); }

  // Raises the counter for the kind of answer and the running totals of requests and bytes.
  void count(const std::string& what, size_t bodyBytes, size_t headerBytes) {
    std::lock_guard lock(mutex_);
    stats_[what] = stats_.value(what, 0) + 1;
    stats_["requests"] = stats_.value("requests", 0) + 1;
    stats_["bodyBytes"] = stats_.value("bodyBytes", size_t{0}) + bodyBytes;
    stats_["headerBytes"] = stats_.value("headerBytes", size_t{0}) + headerBytes;
  }
  Json stats() {
    std::lock_guard lock(mutex_);
    // Starts from zeroed keys so every counter appears even before its first request.
    Json out{{"requests", 0}, {"bodies", 0}, {"notModified", 0}, {"heads", 0}, {"notFound", 0},
             {"bodyBytes", 0}, {"headerBytes", 0}};
    for (auto& [k, v] : stats_.items()) out[k] = v;
    return out;
  }
  void resetStats() {
    std::lock_guard lock(mutex_);
    stats_ = Json::object();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::time_t> published_;
  std::map<std::string, std::string> faults_;
  fs::path corruptRuleSet_;
  Json stats_ = Json::object();
};

// The resource a request path names, or "" when none.
std::string resourceOf(const std::string& path) {
  auto after = [&](const char* prefix) {
    return path.rfind(prefix, 0) == 0 ? path.substr(std::string(prefix).size()) : std::string();
  };
  const std::string release = after(kReleasePath);
  if (release == "geoip.dat") return "GeoIP.dat";
  if (release == "geosite.dat") return "GeoSite.dat";
  if (release == "GeoLite2-ASN.mmdb") return "ASN.mmdb";
  const std::string ruleSet = after(kRuleSetPath);
  if (ruleSet.size() > 4 && ruleSet.find('/') == std::string::npos) return ruleSet;
  return {};
}

// Estimates the header bytes as the status line and the final CRLF, plus "name: value\r\n" for
// each header, plus the Content-Length line. The status line is counted as 200 whatever the status
// is.
size_t headerSize(const httplib::Response& res, size_t contentLength) {
  size_t n = std::string("HTTP/1.1 200 OK\r\n").size() + 2;
  for (const auto& [k, v] : res.headers) n += k.size() + v.size() + 4;
  n += std::string("Content-Length: \r\n").size() + std::to_string(contentLength).size();
  return n;
}

void answer(Store& store, const httplib::Request& req, httplib::Response& res) {
  const bool head = req.method == "HEAD";
  const std::string name = resourceOf(req.path);
  std::cerr << req.method << " " << req.path << "\n";
  // A path that names no resource skips the store and gets 404.
  auto served = name.empty() ? std::nullopt : store.get(name);
  if (!served) {
    res.status = 404;
    res.set_content("Not Found", "text/plain");
    // Counted with no body bytes, but with the 9-byte body's Content-Length in the header
    // estimate.
    store.count("notFound", 0, headerSize(res, 9));
    return;
  }
  res.set_header("ETag", served->etag);
  res.set_header("Last-Modified", served->lastModified);
  // If-None-Match decides when present; If-Modified-Since only without it.
  bool notModified = false;
  if (req.has_header("If-None-Match")) {
    const std::string tags = req.get_header_value("If-None-Match");
    // Matches "*" or any list that contains the current tag as a substring.
    notModified = tags == "*" || tags.find(served->etag) != std::string::npos;
  } else if (req.has_header("If-Modified-Since")) {
    // Compared as text, not as dates, so only the exact Last-Modified value matches.
    notModified = req.get_header_value("If-Modified-Since") == served->lastModified;
  }
  if (notModified) {
    res.status = 304;
    store.count("notModified", 0, headerSize(res, 0));
    return;
  }
  res.status = 200;
  const size_t size = served->body.size();
  res.set_content(std::move(served->body), "application/octet-stream");
  // HEAD requests reach this Get handler and are counted separately with no body bytes.
  store.count(head ? "heads" : "bodies", head ? 0 : size, headerSize(res, size));
}

// Exits the run when a server thread does not start.
std::thread serve(httplib::Server& server) {
  std::thread thread = standin::serveInBackground(server);
  if (!thread.joinable()) fail("a server did not start");
  return thread;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const sigset_t signals = standin::blockStopSignals();

  Store store(options.data);
  store.setCorruptRuleSet(options.data / "not-a-rule-set.zst");
  httplib::SSLServer https(options.cert.c_str(), options.key.c_str());
  if (!https.is_valid()) fail("cannot load the certificate " + options.cert.string());
  httplib::Server control;
  // Both servers get a pool of 24 worker threads and a two-second keep-alive.
  for (httplib::Server* server : {static_cast<httplib::Server*>(&https), &control}) {
    server->new_task_queue = [] { return new httplib::ThreadPool(24); };
    server->set_keep_alive_timeout(2);
  }
  // Listens on loopback only. Port 0 returns the port that was actually bound.
  auto bind = [](httplib::Server& server, int port) {
    const int bound = standin::bindServer(server, "127.0.0.1", port);
    if (bound <= 0) fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    return bound;
  };
  const int httpsPort = bind(https, options.port);
  const int controlPort = bind(control, options.controlPort);

  // The ".*" pattern takes every GET path, and answer decides between a file and 404.
  https.Get(".*", [&store](const httplib::Request& req, httplib::Response& res) { answer(store, req, res); });
  control.Post("/fault", [&store](const httplib::Request& req, httplib::Response& res) {
    // Parsing does not throw. Invalid JSON is not an object, which leaves the name empty and leads
    // to the 400 below.
    const Json body = Json::parse(req.body, nullptr, false);
    const std::string name = body.is_object() ? body.value("name", "") : "";
    const std::string mode = body.is_object() ? body.value("mode", "") : "";
    if (!store.knows(name) || (mode != "corrupt" && mode != "truncate" && mode != "missing" && mode != "none")) {
      res.status = 400;
      res.set_content(R"({"message":"need a known name and mode corrupt, truncate, missing or none"})",
                      "application/json");
      return;
    }
    store.setFault(name, mode);
    res.set_content(R"({"ok":true})", "application/json");
  });
  control.Get("/stats", [&store](const httplib::Request&, httplib::Response& res) {
    res.set_content(store.stats().dump(), "application/json");
  });
  control.Post("/stats/reset", [&store](const httplib::Request&, httplib::Response& res) {
    store.resetStats();
    res.set_content(R"({"ok":true})", "application/json");
  });

  std::thread httpsThread = serve(https);
  std::thread controlThread = serve(control);
  if (!options.portFile.empty()) {
    // Writes to a temporary file and renames it, so a reader polling for the port file never sees
    // it half-written.
    const fs::path temporary = options.portFile.string() + ".tmp";
    std::ofstream(temporary) << Json{{"https", httpsPort}, {"control", controlPort}}.dump() << "\n";
    fs::rename(temporary, options.portFile);
  }
  // Printed only after both servers run and the port file exists.
  std::printf("listening 127.0.0.1:%d\ncontrol 127.0.0.1:%d\nready\n", httpsPort, controlPort);
  std::fflush(stdout);

  standin::waitForStop(signals);
  // Stops both servers, then joins their threads before exiting with status 0.
  https.stop();
  control.stop();
  httpsThread.join();
  controlThread.join();
  return 0;
}
