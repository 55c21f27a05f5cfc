#pragma once
// The answers of the panel's framework, as they look on the wire: JSON
// encoded the way PHP's json_encode does it (slashes escaped, everything
// outside ASCII as \uXXXX), the panel's envelope, the validation answer, and
// the framework's own 404/405 pages. Texts are translated like the panel's
// default locale (zh-CN) unless the request says "Content-Language: en-US".
#include <httplib.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "panel_data.h"

namespace panel {

// json_encode with PHP's default flags.
std::string phpJson(const Json& value);

// The text of a translation key in the request's locale.
std::string translate(const httplib::Request& req, std::string_view key);

// A JSON answer with `status`.
void answerJson(httplib::Response& res, int status, const Json& body);
// {"status": "success", "message": "操作成功", "data": data, "error": null}, 200.
void answerSuccess(httplib::Response& res, const Json& data);
// {"status": "fail", "message": message, "data": null, "error": error}.
void answerFail(httplib::Response& res, int status, const std::string& message, const Json& error = nullptr);
// A failed validation: 422 {"message": first (and N more errors), "errors": {field: [texts]}}.
void answerValidation(httplib::Response& res, const std::vector<std::pair<std::string, std::string>>& errors);
// The framework's own error answer for `status` (404, 405, 503): JSON
// {"message"} when the request asks for JSON, a small HTML page otherwise.
void answerHttpError(const httplib::Request& req, httplib::Response& res, int status, const std::string& message);

}  // namespace panel
