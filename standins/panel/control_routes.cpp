// The control port (plain HTTP on loopback, for tests and the demo): faults,
// the request log, the users' current tokens, their sign-ins, paying orders,
// the panel's clock, the ports.
#include <stdexcept>

#include "panel_server.h"

namespace panel {

namespace {

// Every JSON reply goes through here, which sets the status and the body's content type together.
void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// On bad JSON this has already written the 400 reply, so callers must return without answering
// again.
Json parseBody(const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded()) answer(res, 400, Json{{"error", "the body is not JSON"}});
  return body;
}

Json userRecord(const User& u) {
  return Json{{"id", u.id},
              {"email", u.email},
              {"token", u.token},
              {"uuid", u.uuid},
              {"plan_id", optionalJson(u.planId)},
              {"u", u.u},
              {"d", u.d},
              {"transfer_enable", u.transferEnable},
              {"expired_at", optionalJson(u.expiredAt)},
              {"banned", u.banned},
              {"balance", u.balance}};
}

// Applies the members present in `changes` to the user; throws
// std::invalid_argument on a wrongly typed member.
void changeUser(User& u, const Json& changes) {
  // Optional fields accept null and are cleared by it; plain fields reject null as a non-integer.
  // A float such as 1.5 is rejected too.
  const auto integer = [&](const char* key, auto& field) {
    if (!changes.contains(key)) return;
    const Json& v = changes.at(key);
    using Field = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<Field, std::optional<int64_t>>) {
      if (v.is_null()) {
        field.reset();
        return;
      }
    }
    if (!v.is_number_integer()) throw std::invalid_argument(std::string(key) + " must be an integer");
    field = v.get<int64_t>();
  };
  const auto text = [&](const char* key, std::string& field) {
    if (!changes.contains(key)) return;
    // An empty string is refused, just as a wrong type is.
    if (!changes.at(key).is_string() || changes.at(key).get<std::string>().empty())
      throw std::invalid_argument(std::string(key) + " must be a non-empty string");
    field = changes.at(key).get<std::string>();
  };
  integer("expired_at", u.expiredAt);
  integer("plan_id", u.planId);
  integer("u", u.u);
  integer("d", u.d);
  integer("transfer_enable", u.transferEnable);
  integer("balance", u.balance);
  text("token", u.token);
  text("uuid", u.uuid);
  text("password", u.password);
  if (changes.contains("banned")) {
    if (!changes.at("banned").is_boolean()) throw std::invalid_argument("banned must be true or false");
    u.banned = changes.at("banned").get<bool>();
  }
}

}  // namespace

void installControlRoutes(httplib::Server& server, PanelContext& ctx) {
  server.Get("/faults", [&ctx](const httplib::Request&, httplib::Response& res) { answer(res, 200, ctx.faults.list()); });
  server.Post("/faults", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const Json body = parseBody(req, res);
    if (body.is_discarded()) return;
    Json ids = Json::array();
    try {
      if (body.is_array()) {
        // If an item is rejected part way through the array, the faults added before it stay in
        // place and their ids are returned in "added".
        for (const auto& item : body) ids.push_back(ctx.faults.add(item));
      } else {
        ids.push_back(ctx.faults.add(body));
      }
    } catch (const std::invalid_argument& e) {
      answer(res, 400, Json{{"error", e.what()}, {"added", ids}});
      return;
    }
    answer(res, 200, Json{{"ids", ids}});
  });
  server.Delete("/faults", [&ctx](const httplib::Request&, httplib::Response& res) {
    ctx.faults.clear();
    // 204 replies have no body.
    res.status = 204;
  });

  server.Get("/requests", [&ctx](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, ctx.requests.list());
  });
  server.Delete("/requests", [&ctx](const httplib::Request&, httplib::Response& res) {
    ctx.requests.clear();
    res.status = 204;
  });

  server.Get("/users", [&ctx](const httplib::Request&, httplib::Response& res) {
    // The lock is held while the user list is read, and each handler that touches state takes the
    // same mutex.
    std::lock_guard lock(ctx.state.mutex);
    Json list = Json::array();
    for (const auto& u : ctx.state.data.users) list.push_back(userRecord(u));
    answer(res, 200, list);
  });
  server.Post("/users", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const Json body = parseBody(req, res);
    if (body.is_discarded()) return;
    // The user is picked by email; every other member of the body is a change to apply.
    if (!body.is_object() || !body.contains("email") || !body.at("email").is_string()) {
      answer(res, 400, Json{{"error", "name the user by \"email\""}});
      return;
    }
    std::lock_guard lock(ctx.state.mutex);
    User* user = ctx.state.userByEmail(body.at("email").get<std::string>());
    if (!user) {
      answer(res, 404, Json{{"error", "no such user"}});
      return;
    }
    // Changes are applied to a copy so that a rejected member, even one late in the body, leaves
    // the stored user untouched.
    User changed = *user;
    try {
      changeUser(changed, body);
    } catch (const std::invalid_argument& e) {
      answer(res, 400, Json{{"error", e.what()}});
      return;
    }
    *user = changed;
    answer(res, 200, userRecord(*user));
  });

  server.Get("/sessions", [&ctx](const httplib::Request&, httplib::Response& res) {
    // Each session is marked expired only when its expiry is strictly earlier than the panel
    // clock's current time.
    const int64_t now = ctx.now();
    std::lock_guard lock(ctx.state.mutex);
    Json list = Json::array();
    for (const auto& [token, session] : ctx.state.sessions) {
      const User* user = ctx.state.userById(session.userId);
      list.push_back(Json{{"user_id", session.userId},
                          {"email", user ? Json(user->email) : Json()},
                          {"expires_at", session.expiresAt},
                          {"expired", session.expiresAt < now}});
    }
    answer(res, 200, list);
  });

  // Used by both clock handlers, so setting the clock replies in the same form as reading it.
  const auto clockRecord = [&ctx] { return Json{{"now", ctx.now()}, {"stopped", ctx.clockStopped()}}; };
  server.Get("/clock", [clockRecord](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, clockRecord());
  });
  server.Post("/clock", [&ctx, clockRecord](const httplib::Request& req, httplib::Response& res) {
    const Json body = parseBody(req, res);
    if (body.is_discarded()) return;
    // Unix time from 1970 to the year 9999; null runs the system's clock again.
    constexpr int64_t kLatest = 253402300799;
    const bool valid = body.is_object() && body.contains("now") &&
                       (body.at("now").is_null() ||
                        (body.at("now").is_number_integer() && body.at("now").get<int64_t>() >= 0 &&
                         body.at("now").get<int64_t>() <= kLatest));
    if (!valid) {
      answer(res, 400, Json{{"error", "give \"now\": Unix time in seconds, or null"}});
      return;
    }
    // A value of null clears the fixed time; any integer in range stops the clock at that time.
    ctx.setClock(body.at("now").is_null() ? std::nullopt : std::optional<int64_t>(body.at("now").get<int64_t>()));
    answer(res, 200, clockRecord());
  });

  server.Get("/orders", [&ctx](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mutex);
    Json list = Json::array();
    for (const auto& o : ctx.state.orders)
      list.push_back(Json{{"trade_no", o.tradeNo},
                          {"user_id", o.userId},
                          {"plan_id", o.planId},
                          {"period", o.period},
                          {"total_amount", o.totalAmount},
                          {"status", o.status}});
    answer(res, 200, list);
  });
  server.Post("/orders/paid", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const Json body = parseBody(req, res);
    if (body.is_discarded()) return;
    // A body that is not an object searches for the empty trade number and normally ends in 404.
    const std::string tradeNo = body.is_object() ? body.value("trade_no", "") : "";
    std::lock_guard lock(ctx.state.mutex);
    for (auto& o : ctx.state.orders) {
      if (o.tradeNo != tradeNo) continue;
      // Only pending orders (status 0) can be completed; a repeated payment call gets 409 along
      // with the current status.
      if (o.status != 0) {
        answer(res, 409, Json{{"error", "the order is not pending"}, {"status", o.status}});
        return;
      }
      // Completed while the lock is still held, using the panel's clock, so a fixed clock also
      // decides the time of the completion.
      completeOrder(ctx.state, o, ctx.now());
      answer(res, 200, Json{{"trade_no", o.tradeNo}, {"status", o.status}});
      return;
    }
    answer(res, 404, Json{{"error", "no such order"}});
  });

  // The port numbers are returned as they are held in the context.
  server.Get("/ports", [&ctx](const httplib::Request&, httplib::Response& res) { answer(res, 200, ctx.ports); });
}

}  // namespace panel
