/*
 * Reads flag and first arguments out of the page's JSON arguments, and builds the one log line for
 * a bridge call. safeBridgeCallDescription sends httpRequest to a helper that keeps only the
 * method and a coarse label for the target. Configuration, credential and clipboard calls get
 * fixed tags instead of their values, and every other call gets the bridgeArgsPreview text. When
 * the subscription address is given, an "api" request can be labelled "[subscription]".
 */
#include "bridge/call_arguments.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/text.h"
#include "logging/redaction.h"

namespace omra {

bool boolArg(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_object()) {
    // Keys are tried in this order and the first one holding a boolean wins, so {"enabled": false,
    // "autoLaunch": true} gives false; a key whose value is not a boolean is skipped.
    for (const char* key : {"enabled", "openAtLogin", "autoLaunch"}) {
      auto it = value.find(key);
      if (it != value.end() && it->is_boolean()) return it->get<bool>();
    }
    return false;
  }
  if (value.is_string()) {
    // Matching is case-insensitive but exact: "ON" is true, while the number 1 is false because
    // only strings reach this branch.
    const std::string word = toLowerCase(value.get_ref<const std::string&>());
    for (const char* yes : {"1", "true", "yes", "on", "启用", "开启"}) {
      if (word == yes) return true;
    }
  }
  return false;
}

const Json& firstArg(const Json& args) {
  // A static null, so the returned reference stays valid for any input, whatever the caller does
  // with it afterwards.
  static const Json kNull;
  if (args.is_array() && !args.empty()) return args.front();
  return kNull;
}

namespace {

std::string httpRequestDescription(const Json& args, std::optional<std::string_view> panelAddress) {
  const Json& options = firstArg(args);
  const bool isObject = options.is_object();
  auto member = [&](const char* key) -> const Json* {
    if (!isObject) return nullptr;
    auto it = options.find(key);
    return it == options.end() ? nullptr : &*it;
  };
  const Json* method = member("method");
  // A missing or non-string method logs as GET, and "post" logs as POST.
  const std::string methodText = toUpperCase(method && method->is_string() ? method->get<std::string>() : "GET");

  std::string label;
  const Json* target = member("target");
  const Json* path = member("path");
  if (target && target->is_string() && toLowerCase(target->get<std::string>()) == "api" && path &&
      path->is_string() && path->get_ref<const std::string&>().rfind("/api/", 0) == 0) {
    // Only the encoded path survives into the label, so a query in `path` never reaches the log;
    // if parsing fails the label is just "[api]".
    auto parsed = boost::urls::parse_uri_reference(path->get_ref<const std::string&>());
    const std::string apiPath = parsed ? std::string(parsed->encoded_path()) : std::string();
    // Judged as if on the subscription's host: the label may say too little, never too much.
    label = "[api]" + apiPath;
    if (panelAddress && parsed) {
      if (auto panel = boost::urls::parse_absolute_uri(*panelAddress)) {
        boost::urls::url onPanelHost(*panel);
        onPanelHost.remove_query();
        onPanelHost.set_encoded_path(parsed->encoded_path());
        if (safeURLLabel(onPanelHost.buffer(), panelAddress) == "[subscription]") label = "[subscription]";
      }
    }
  } else if (const Json* url = member("url"); url && url->is_string()) {
    label = safeURLLabel(url->get<std::string>(), panelAddress);
  } else {
    // Options with neither form still log a line, with this label.
    label = "[invalid-url]";
  }
  return "httpRequest " + methodText + " " + label;
}

}  // namespace

std::string safeBridgeCallDescription(const std::string& name, const Json& args,
                                      std::optional<std::string_view> panelAddress) {
  if (name == "httpRequest") return httpRequestDescription(args, panelAddress);
  if (name == "updateConfig" || name == "writeConfig") {
    // A string first argument is tagged instead of printed.
    return firstArg(args).is_string() ? name + " [subscription]" : name;
  }
  if (name == "secureGet" || name == "secureSet" || name == "secureRemove") return name + " [credential]";
  if (name == "clipboardRead" || name == "clipboardWrite") return name + " [clipboard]";
  const std::string preview = bridgeArgsPreview(args);
  // An empty preview leaves just the call's name.
  return preview.empty() ? name : name + " " + preview;
}

}  // namespace omra
