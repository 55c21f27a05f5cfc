#pragma once
// The controller's endless answers to a plain GET (no WebSocket upgrade), as
// the core gives them: 200 with a chunked JSON body that never ends. /traffic
// and /memory send one line a second (the first after a second), /logs one
// line per log event at or above the asked level. GET /connections is not
// among them: without an upgrade the core answers it with one snapshot.
#include <httplib.h>

#include <cstdint>
#include <functional>

namespace standin {

struct TrafficRates {
  int64_t up = 0;    // bytes of the last whole second
  int64_t down = 0;
  int64_t upTotal = 0;  // every byte since the start
  int64_t downTotal = 0;
};

// Adds GET /traffic, /memory and /logs to `server` and gives it threads
// enough for streams that stay open while other requests come in. `rates` is
// read once a second per /traffic stream. Log events are taken from the
// stand-in's log from this call on.
void addStreamRoutes(httplib::Server& server, std::function<TrafficRates()> rates);

}  // namespace standin
