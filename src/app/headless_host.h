#pragma once
// The headless host: NativeBridge without a window. Reads one JSON message per
// line, prints every answer script it would evaluate in the page, one per line.
#include <signal.h>

#include <iosfwd>
#include <optional>
#include <string>

#include "bridge/bridge_message.h"

namespace omra {

// Parses one input line: {"handler", "body", "frame": {"mainFrame", "url",
// "originProtocol", "originHost"}}. Without "frame" the message comes from the
// main frame of the shell page. Returns nothing and sets `error` when malformed.
std::optional<BridgeMessage> parseHeadlessLine(const std::string& line, std::string& error);

// Runs the host over `in` until its end, then waits for every call to be
// answered (at most `answerTimeoutSeconds`), runs the shutdown steps and returns
// the exit status. Once start-up is done the last connection is restored.
// With `terminationSignals`, SIGTERM, SIGINT and SIGHUP (which the caller has
// blocked in every thread) end the host at once through the same shutdown
// steps; the process then exits with status 0 without waiting for input.
int runHeadlessHost(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err,
                    int answerTimeoutSeconds = 120, bool terminationSignals = false);

// The set of signals that end the host.
sigset_t headlessTerminationSignals();

}  // namespace omra
