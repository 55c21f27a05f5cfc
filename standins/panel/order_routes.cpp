// Orders and payment: placing an order for a plan, the payment methods, the
// checkout answer, polling and cancelling. Payments complete through the
// control port (POST /orders/paid), where a real panel hears its payment
// provider.
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "calendar.h"
#include "laravel_answers.h"
#include "panel_server.h"

namespace panel {

namespace {

// Pairs each stored period key with the name the API uses for it (the "_price" forms);
// legacyPeriod and periodKey both read this one table, so a period added here is understood in
// both directions.
const std::vector<std::pair<std::string, std::string>>& periodNames() {
  static const std::vector<std::pair<std::string, std::string>> names = {
      {"month_price", "monthly"},     {"quarter_price", "quarterly"},   {"half_year_price", "half_yearly"},
      {"year_price", "yearly"},       {"two_year_price", "two_yearly"}, {"three_year_price", "three_yearly"},
      {"onetime_price", "onetime"},   {"reset_price", "reset_traffic"}};
  return names;
}

// Maps a stored key back to its API name, e.g. "quarterly" gives "quarter_price"; a value not in
// the table comes back unchanged.
std::string legacyPeriod(const std::string& period) {
  for (const auto& [legacy, key] : periodNames())
    if (key == period) return legacy;
  return period;
}

// Accepts either spelling of a period and gives the stored key, so "year_price" and "yearly" both
// give "yearly"; anything else gives nullopt.
std::optional<std::string> periodKey(const std::string& legacy) {
  for (const auto& [name, key] : periodNames())
    if (name == legacy || key == legacy) return key;
  return std::nullopt;
}

// Days a paid order adds to the expiry; -1 for "onetime", "reset_traffic" or any other key, which
// completeOrder reads as no expiry date (reset orders return there before this is asked).
int periodDays(const std::string& period) {
  if (period == "monthly") return 30;
  if (period == "quarterly") return 90;
  if (period == "half_yearly") return 180;
  if (period == "yearly") return 365;
  if (period == "two_yearly") return 730;
  if (period == "three_yearly") return 1095;
  return -1;
}

// Builds the trade number from the prefix for `now`, six digits of the current microsecond within
// its second and five random digits, e.g. micros 42 with tail 12345 gives the prefix plus
// "00004212345".
std::string tradeNumber(int64_t now) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() %
                      1000000;
  unsigned char random[4];
  RAND_bytes(random, sizeof random);
  // Four random bytes folded into 10000..99999, so the tail has exactly five digits and %05u never
  // pads it.
  const unsigned tail = 10000 + ((random[0] << 24 | random[1] << 16 | random[2] << 8 | random[3]) % 90000u);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%06lld%05u", static_cast<long long>(micros), tail);
  return tradeNumberPrefix(now) + digits;
}

// Shapes an order as the panel's order row: amounts in cents as stored, the period in its API
// spelling, and the fields Order has no counterpart for set to null or 0. The plan summary is
// added only while the plan is still listed.
Json orderRecord(const PanelState& state, const Order& o, bool withPayment) {
  Json out{{"id", o.id},
           {"invite_user_id", nullptr},
           {"user_id", o.userId},
           {"plan_id", o.planId},
           {"coupon_id", nullptr},
           {"payment_id", optionalJson(o.paymentId)},
           {"type", o.type},
           {"period", legacyPeriod(o.period)},
           {"trade_no", o.tradeNo},
           {"callback_no", nullptr},
           {"total_amount", o.totalAmount},
           {"handling_amount", optionalJson(o.handlingAmount)},
           {"discount_amount", optionalJson(o.discountAmount)},
           {"surplus_amount", nullptr},
           {"refund_amount", nullptr},
           {"balance_amount", optionalJson(o.balanceAmount)},
           {"surplus_order_ids", nullptr},
           {"status", o.status},
           {"commission_status", 0},
           {"commission_balance", 0},
           {"actual_commission_balance", nullptr},
           {"paid_at", optionalJson(o.paidAt)},
           {"created_at", o.createdAt},
           {"updated_at", o.updatedAt}};
  if (const Plan* plan = state.planById(o.planId)) {
    out["plan"] = Json{{"id", plan->id}, {"name", plan->name}, {"transfer_enable", plan->transferEnable}};
  }
  // The detail view asks for this block and the list view leaves it out; it stays null unless some
  // method's id equals the order's paymentId, whether or not that method is enabled.
  if (withPayment) {
    out["payment"] = nullptr;
    for (const auto& m : state.data.paymentMethods)
      if (o.paymentId && m.id == *o.paymentId)
        out["payment"] = Json{{"id", m.id}, {"name", m.name}, {"payment", m.payment}, {"icon", m.icon}};
  }
  return out;
}

// Checks run in a fixed order and the first failure answers: input present, plan exists, user
// exists, no open order, period priced, then the plan's capacity, visibility and renewal rules. On
// success the new order is stored and its trade number answered.
void saveOrder(ApiCall& call) {
  const auto planInput = call.input("plan_id");
  const auto periodInput = call.input("period");
  std::vector<std::pair<std::string, std::string>> errors;
  if (!planInput) errors.emplace_back("plan_id", translate(call.req, "Plan ID cannot be empty"));
  // The period must round-trip through periodKey and legacyPeriod: "month_price" gives "monthly"
  // and back, while "monthly" comes back as "month_price" and is refused as a wrong period.
  if (!periodInput) errors.emplace_back("period", translate(call.req, "Plan period cannot be empty"));
  else if (legacyPeriod(periodKey(*periodInput).value_or("")) != *periodInput)
    errors.emplace_back("period", translate(call.req, "Wrong plan period"));
  if (!errors.empty()) {
    answerValidation(call.res, errors);
    return;
  }
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  const Plan* plan = nullptr;
  // Plans are matched by the decimal text of their id, so input "3" finds plan 3 but "03" finds
  // none.
  for (const auto& p : state.data.plans)
    if (std::to_string(p.id) == *planInput) plan = &p;
  if (!plan) {
    // The framework's "exists" rule, untranslated in the panel's locale.
    answerValidation(call.res, {{"plan_id", "validation.exists"}});
    return;
  }
  User* user = state.userById(call.userId);
  if (!user) {
    answerFail(call.res, 400, translate(call.req, "The user does not exist"));
    return;
  }
  // A user may hold one open order at a time: any of theirs with status 0 or 1 blocks a new one
  // until it is paid (3) or cancelled (2).
  const bool pending = std::any_of(state.orders.begin(), state.orders.end(), [&](const Order& o) {
    return o.userId == user->id && (o.status == 0 || o.status == 1);
  });
  if (pending) {
    answerFail(call.res, 400,
               translate(call.req, "You have an unpaid or pending order, please try again later or cancel it"));
    return;
  }
  const std::string period = *periodKey(*periodInput);
  // A period missing from the plan's prices, or priced null, cannot be bought.
  if (!plan->prices.contains(period) || !plan->prices.at(period).is_number()) {
    answerFail(call.res, 400,
               translate(call.req, "This payment period cannot be purchased, please choose another period"));
    return;
  }
  // A user buying the plan they already hold is exempt from the capacity check below.
  const bool ownPlan = user->planId && *user->planId == plan->id;
  // Sold out when the limit minus the active users is zero or less, e.g. limit 10 with 10 active
  // gives 0.
  if (!ownPlan && plan->capacityLimit && *plan->capacityLimit - state.activeUsersOnPlan(plan->id, call.now) <= 0) {
    answerFail(call.res, 400, translate(call.req, "Current product is sold out"));
    return;
  }
  // A hidden plan (show false) can be bought only by its own users and only when renewable; a
  // visible plan passes here whatever renew says.
  if ((!plan->show && !plan->renew) || (!plan->show && !ownPlan)) {
    answerFail(call.res, 400,
               translate(call.req, "This subscription has been sold out, please choose another subscription"));
    return;
  }
  // Buying one's own plan again needs renew to be true, even when the plan is visible.
  if (!plan->renew && ownPlan) {
    answerFail(call.res, 400,
               translate(call.req, "This subscription cannot be renewed, please change to another subscription"));
    return;
  }
  // Reached only for a hidden renewable plan, which the check above limits to the user's own;
  // renewing it needs the user to still be available at call.now.
  if (!plan->show && plan->renew && !userAvailable(*user, call.now)) {
    answerFail(call.res, 400,
               translate(call.req, "This subscription has expired, please change to another subscription"));
    return;
  }

  Order order;
  order.id = state.nextOrderId++;
  order.userId = user->id;
  order.planId = plan->id;
  order.period = period;
  order.tradeNo = tradeNumber(call.now);
  // Prices are read in currency units and stored as whole cents, truncated: 12.5 becomes 1250.
  order.totalAmount = static_cast<int64_t>(plan->prices.at(period).get<double>() * 100);
  order.createdAt = order.updatedAt = call.now;
  // discount is a whole percent: total 1250 with discount 20 gives discountAmount 250 and a total
  // of 1000.
  if (user->discount) {
    order.discountAmount = order.totalAmount * *user->discount / 100;
    order.totalAmount -= *order.discountAmount;
  }
  // A user with no expiry, or one after now, counts as current; it decides the order type below.
  const bool current = !user->expiredAt || *user->expiredAt > call.now;
  // Type 4 for a traffic reset, 3 for another plan while the user's plan still runs, 2 for the
  // user's own plan while it runs, 1 otherwise.
  if (period == "reset_traffic") order.type = 4;
  else if (user->planId && !ownPlan && current) order.type = 3;
  else if (ownPlan && current) order.type = 2;
  else order.type = 1;
  // Balance is spent at once and held on the order: balance 300 against total 1000 leaves total
  // 700 and balanceAmount 300, which cancelOrder gives back. A balance of 2000 brings the total to
  // 0, which checkout completes without payment.
  if (user->balance > 0 && order.totalAmount > 0) {
    const int64_t used = std::min(user->balance, order.totalAmount);
    user->balance -= used;
    order.balanceAmount = used;
    order.totalAmount -= used;
  }
  state.orders.push_back(order);
  answerSuccess(call.res, order.tradeNo);
}

// Lists enabled methods by their sort value; stable_sort keeps data-file order among equal values.
// The fees are passed on as stored, number or text.
void paymentMethods(ApiCall& call) {
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  std::vector<const PaymentMethod*> enabled;
  for (const auto& m : state.data.paymentMethods)
    if (m.enable) enabled.push_back(&m);
  std::stable_sort(enabled.begin(), enabled.end(),
                   [](const PaymentMethod* a, const PaymentMethod* b) { return a->sort < b->sort; });
  Json list = Json::array();
  for (const auto* m : enabled)
    list.push_back(Json{{"id", m->id},
                        {"name", m->name},
                        {"payment", m->payment},
                        {"icon", m->icon},
                        {"handling_fee_fixed", m->handlingFeeFixed},
                        {"handling_fee_percent", m->handlingFeePercent}});
  answerSuccess(call.res, list);
}

// Reads a fee that may be a number or numeric text; null, other types and text that stod cannot
// parse give 0.
double numberOf(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    try {
      return std::stod(v.get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return 0;
}

// Binds a payment method to an open order (status 0) and answers the checkout type with its data;
// an order whose total is already 0 or less is completed at once and answered with type -1.
void checkout(ApiCall& call) {
  const std::string tradeNo = call.input("trade_no").value_or("");
  const std::string method = call.input("method").value_or("");
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  Order* order = state.orderByTradeNo(call.userId, tradeNo);
  if (!order || order->status != 0) {
    answerFail(call.res, 400, translate(call.req, "Order does not exist or has been paid"));
    return;
  }
  if (order->totalAmount <= 0) {
    completeOrder(state, *order, call.now);
    answerJson(call.res, 200, Json{{"type", -1}, {"data", true}});
    return;
  }
  const PaymentMethod* payment = nullptr;
  for (const auto& m : state.data.paymentMethods)
    if (std::to_string(m.id) == method) payment = &m;
  if (!payment || !payment->enable) {
    answerFail(call.res, 400, translate(call.req, "Payment method is not available"));
    return;
  }
  // The fee is cleared first, so checking out again with a method without a fee does not keep an
  // earlier method's fee.
  order->handlingAmount.reset();
  const double fixed = numberOf(payment->handlingFeeFixed);
  const double percent = numberOf(payment->handlingFeePercent);
  // The fee is a percent of the total plus the fixed part, rounded: total 1000 with 5 percent and
  // 30 fixed gives 80, for a charged total of 1080. With both at 0 the fee stays unset.
  if (fixed != 0 || percent != 0)
    order->handlingAmount = static_cast<int64_t>(std::llround(order->totalAmount * (percent / 100) + fixed));
  order->paymentId = payment->id;
  order->updatedAt = call.now;
  const int64_t total = order->totalAmount + order->handlingAmount.value_or(0);
  // checkout_data is a template: {trade_no} and {total_amount} (cents, fee included) are filled
  // in.
  std::string data = replaceAll(payment->checkoutData, "{trade_no}", order->tradeNo);
  data = replaceAll(data, "{total_amount}", std::to_string(total));
  answerJson(call.res, 200, Json{{"type", payment->checkoutType}, {"data", data}});
}

// Answers only the order's numeric status, for polling after checkout.
void checkOrder(ApiCall& call) {
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  const Order* order = state.orderByTradeNo(call.userId, call.input("trade_no").value_or(""));
  if (!order) {
    answerFail(call.res, 400, translate(call.req, "Order does not exist"));
    return;
  }
  answerSuccess(call.res, order->status);
}

void cancelOrder(ApiCall& call) {
  const auto tradeNo = call.input("trade_no");
  if (!tradeNo) {
    answerFail(call.res, 422, translate(call.req, "Invalid parameter"));
    return;
  }
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  Order* order = state.orderByTradeNo(call.userId, *tradeNo);
  if (!order) {
    answerFail(call.res, 400, translate(call.req, "Order does not exist"));
    return;
  }
  if (order->status != 0) {
    answerFail(call.res, 400, translate(call.req, "You can only cancel pending orders"));
    return;
  }
  // Status 2 marks the order cancelled; the balance spent on it at save time is credited back, if
  // the user is still listed.
  order->status = 2;
  order->updatedAt = call.now;
  if (order->balanceAmount)
    if (User* user = state.userById(order->userId)) user->balance += *order->balanceAmount;
  answerSuccess(call.res, true);
}

// The optional status filter must be one of 0 to 3 and is checked before the lock; orders are
// answered newest first, with equal creation times kept in stored order by stable_sort.
void fetchOrders(ApiCall& call) {
  auto& state = call.ctx.state;
  const auto status = call.input("status");
  if (status && *status != "0" && *status != "1" && *status != "2" && *status != "3") {
    answerValidation(call.res, {{"status", "validation.in"}});
    return;
  }
  std::lock_guard lock(state.mutex);
  std::vector<const Order*> mine;
  for (const auto& o : state.orders)
    if (o.userId == call.userId && (!status || std::to_string(o.status) == *status)) mine.push_back(&o);
  std::stable_sort(mine.begin(), mine.end(), [](const Order* a, const Order* b) { return a->createdAt > b->createdAt; });
  Json list = Json::array();
  for (const auto* o : mine) list.push_back(orderRecord(state, *o, false));
  answerSuccess(call.res, list);
}

// Refuses an order whose plan has left the data; otherwise answers the full record with its
// payment block and try_out_plan_id fixed at 0.
void orderDetail(ApiCall& call) {
  const auto tradeNo = call.input("trade_no");
  if (!tradeNo) {
    answerValidation(call.res, {{"trade_no", "validation.required"}});
    return;
  }
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  const Order* order = state.orderByTradeNo(call.userId, *tradeNo);
  if (!order) {
    answerFail(call.res, 400, translate(call.req, "Order does not exist or has been paid"));
    return;
  }
  if (!state.planById(order->planId)) {
    answerFail(call.res, 400, translate(call.req, "Subscription plan does not exist"));
    return;
  }
  Json record = orderRecord(state, *order, true);
  record["try_out_plan_id"] = 0;
  answerSuccess(call.res, record);
}

}  // namespace

// The third field is true on every route here, and each handler takes call.userId as the caller.
std::vector<ApiRoute> orderRoutes() {
  return {
      {"POST", "/api/v1/user/order/save", true, saveOrder},
      {"POST", "/api/v1/user/order/checkout", true, checkout},
      {"GET", "/api/v1/user/order/check", true, checkOrder},
      {"GET", "/api/v1/user/order/detail", true, orderDetail},
      {"GET", "/api/v1/user/order/fetch", true, fetchOrders},
      {"GET", "/api/v1/user/order/getPaymentMethod", true, paymentMethods},
      {"POST", "/api/v1/user/order/cancel", true, cancelOrder},
  };
}

// Marks the order paid (status 3) and applies it to the user; when the user or plan is gone, only
// the order changes.
void completeOrder(PanelState& state, Order& order, int64_t now) {
  order.status = 3;
  order.paidAt = now;
  order.updatedAt = now;
  User* user = state.userById(order.userId);
  const Plan* plan = state.planById(order.planId);
  if (!user || !plan) return;
  // A traffic reset zeroes used upload and download only; plan and expiry stay.
  if (order.period == "reset_traffic") {
    user->u = 0;
    user->d = 0;
    return;
  }
  const int days = periodDays(order.period);
  // Current means the user already holds this plan and it has not run out; only then does time
  // stack onto the old expiry and used traffic survive.
  const bool current = user->planId && *user->planId == plan->id && (!user->expiredAt || *user->expiredAt > now);
  user->planId = plan->id;
  user->groupId = plan->groupId;
  // The plan's transfer_enable is multiplied by 2^30 for the user's byte quota, e.g. 100 becomes
  // 107374182400.
  user->transferEnable = plan->transferEnable * 1073741824LL;
  user->speedLimit = plan->speedLimit;
  user->deviceLimit = plan->deviceLimit;
  // A period without a day count, such as onetime, clears the expiry.
  if (days < 0) {
    user->expiredAt.reset();
  } else {
    // Renewal stacks: expiry T on a current plan with "monthly" becomes T + 30 * 86400; otherwise
    // the 30 days count from now.
    const int64_t from = current && user->expiredAt ? *user->expiredAt : now;
    user->expiredAt = from + static_cast<int64_t>(days) * 86400;
  }
  // A new plan, or a lapsed one, starts with zero used traffic.
  if (!current) {
    user->u = 0;
    user->d = 0;
  }
}

}  // namespace panel
