/*
 * Builds the panel framework's wire answers on an httplib response. Every JSON body goes through
 * phpJson; the envelope helpers wrap data or failures in the status/message/data/error shape;
 * answerValidation gathers field errors into a 422 body; answerHttpError picks JSON or a small
 * HTML page from the request headers. translate looks texts up in a fixed zh-CN table unless the
 * request asks for en-US.
 */
#include "laravel_answers.h"

#include <map>

namespace panel {

namespace {

// The panel's zh-CN texts for the keys the stand-in uses (its en-US file
// maps every key to itself).
const std::map<std::string_view, std::string_view>& chineseTexts() {
  // Keys are the English texts and lookups are exact; placeholders such as :minute are kept in
  // both languages.
  static const std::map<std::string_view, std::string_view> texts = {
      {"Incorrect email or password", "邮箱或密码错误"},
      {"Your account has been suspended", "该账户已被停止使用"},
      {"There are too many password errors, please try again after :minute minutes.",
       "密码错误次数过多，请 :minute 分钟后再试"},
      {"Email can not be empty", "邮箱不能为空"},
      {"Email format is incorrect", "邮箱格式不正确"},
      {"Password can not be empty", "密码不能为空"},
      {"Password must be greater than 8 digits", "密码必须大于 8 个字符"},
      {"The user does not exist", "该用户不存在"},
      {"Old password cannot be empty", "旧密码不能为空"},
      {"New password cannot be empty", "新密码不能为空"},
      {"The old password is wrong", "旧密码有误"},
      {"Subscription plan does not exist", "订阅计划不存在"},
      {"Reset failed", "重置失败"},
      {"Invalid parameter", "参数错误"},
      {"Order does not exist", "订单不存在"},
      {"Order does not exist or has been paid", "订单不存在或已支付"},
      {"You have an unpaid or pending order, please try again later or cancel it",
       "您有未付款或开通中的订单，请稍后再试或将其取消"},
      {"This payment period cannot be purchased, please choose another period", "该订阅周期无法进行购买，请选择其它周期"},
      {"Current product is sold out", "当前商品已售罄"},
      {"This subscription has been sold out, please choose another subscription", "该订阅已售罄，请更换其它订阅"},
      {"This subscription cannot be renewed, please change to another subscription", "该订阅无法续费，请更换其它订阅"},
      {"This subscription has expired, please change to another subscription", "订阅已过期，请更换其它订阅"},
      {"Payment method is not available", "支付方式不可用"},
      {"You can only cancel pending orders", "只可以取消待支付订单"},
      {"Cancel failed", "取消失败"},
      {"Plan ID cannot be empty", "套餐 ID 不能为空"},
      {"Plan period cannot be empty", "套餐周期不能为空"},
      {"Wrong plan period", "套餐周期参数有误"},
      {"No Limit", "不限制"},
      {"First Day of Month", "每月1号"},
      {"Monthly", "按月"},
      {"Never", "不重置"},
      {"First Day of Year", "每年1月1日"},
      {"Yearly", "按年"},
  };
  return texts;
}

bool wantsJson(const httplib::Request& req) {
  const std::string accept = req.get_header_value("Accept");
  const std::string first = accept.substr(0, accept.find(','));
  if (first.find("/json") != std::string::npos || first.find("+json") != std::string::npos) return true;
  const bool ajax = req.get_header_value("X-Requested-With") == "XMLHttpRequest";
  const bool anyType = accept.empty() || first == "*/*" || first == "*";
  return ajax && anyType;
}

// Statuses not listed get the generic reason "Error".
const char* reasonOf(int status) {
  switch (status) {
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace

std::string phpJson(const Json& value) {
  const std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
  // A '/' can only stand inside a string here.
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::string translate(const httplib::Request& req, std::string_view key) {
  // Any Content-Language other than exactly "en-US", including none, selects the Chinese text when
  // the key is known; unknown keys come back unchanged.
  if (req.get_header_value("Content-Language") != "en-US") {
    const auto& texts = chineseTexts();
    if (auto it = texts.find(key); it != texts.end()) return std::string(it->second);
  }
  return std::string(key);
}

void answerJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(phpJson(body), "application/json");
}

void answerSuccess(httplib::Response& res, const Json& data) {
  answerJson(res, 200, Json{{"status", "success"}, {"message", "操作成功"}, {"data", data}, {"error", nullptr}});
}

void answerFail(httplib::Response& res, int status, const std::string& message, const Json& error) {
  answerJson(res, status, Json{{"status", "fail"}, {"message", message}, {"data", nullptr}, {"error", error}});
}

void answerValidation(httplib::Response& res, const std::vector<std::pair<std::string, std::string>>& errors) {
  Json byField = Json::object();
  // Each field collects its texts in order, e.g. two email errors give {"email": [first, second]}.
  for (const auto& [field, text] : errors) byField[field].push_back(text);
  // Three errors give "first text (and 2 more errors)", two give "(and 1 more error)", and none
  // give the generic message with an empty errors object.
  std::string message = errors.empty() ? "The given data was invalid." : errors.front().second;
  if (errors.size() > 1) {
    const size_t more = errors.size() - 1;
    message += " (and " + std::to_string(more) + (more == 1 ? " more error)" : " more errors)");
  }
  answerJson(res, 422, Json{{"message", message}, {"errors", byField}});
}

void answerHttpError(const httplib::Request& req, httplib::Response& res, int status, const std::string& message) {
  if (wantsJson(req)) {
    answerJson(res, status, Json{{"message", message}});
    return;
  }
  // The HTML page shows only status and reason; `message` is used only in the JSON branch.
  const std::string title = std::to_string(status) + " | " + reasonOf(status);
  res.status = status;
  res.set_content("<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>" + std::string(reasonOf(status)) +
                      "</title></head>\n<body><div class=\"flex-center\">" + title + "</div></body>\n</html>\n",
                  "text/html; charset=UTF-8");
}

}  // namespace panel
