// What the window process reports of a page message is judged by the program:
// a message not of the link's form is dropped, the body is decoded here, and
// the frame's facts become the FrameInfo the origin check reads. Whatever the
// window process may be made to send, nothing but the facts' own values passes.
#include "supervisor/window_page.h"

#include <gtest/gtest.h>

#include "bridge/message_intake.h"

namespace omra {
namespace {

Json shellMessage() {
  return Json{{"type", "message"},
              {"handler", "nativeBridge"},
              {"body", R"({"id":"page-1","name":"getBootstrap","args":[]})"},
              {"mainFrame", true},
              {"url", "vezevure://app/native-shell.html"},
              {"origin", "vezevure://app"}};
}

TEST(WindowPage, ALinkMessageBecomesTheBridgesMessageWithItsFrame) {
  const auto message = bridgeMessageFromLink(shellMessage());
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->handlerName, "nativeBridge");
  EXPECT_EQ(message->body["name"], "getBootstrap");
  EXPECT_FALSE(message->rejection.has_value());
  EXPECT_TRUE(message->frame.mainFrame);
  EXPECT_EQ(message->frame.requestURL, "vezevure://app/native-shell.html");
  EXPECT_EQ(message->frame.originProtocol, "vezevure");
  EXPECT_EQ(message->frame.originHost, "app");
}

TEST(WindowPage, MessagesNotOfTheLinksFormAreDroppedAndMissingFactsClaimNothing) {
  const struct {
    const char* what;
    const char* key;
    Json value;  // null: the key is removed
  } dropped[] = {
      {"no handler", "handler", nullptr},
      {"a handler that is no text", "handler", 1},
      {"a body that is no text", "body", Json::object()},
      {"no main-frame fact", "mainFrame", nullptr},
      {"a main-frame fact that is no boolean", "mainFrame", "true"},
  };
  for (const auto& c : dropped) {
    SCOPED_TRACE(c.what);
    Json message = shellMessage();
    if (c.value.is_null()) {
      message.erase(c.key);
    } else {
      message[c.key] = c.value;
    }
    EXPECT_FALSE(bridgeMessageFromLink(message).has_value());
  }

  // Without an origin (or with one that is no text) the frame is opaque.
  for (const Json& origin : {Json(), Json(42)}) {
    Json message = shellMessage();
    if (origin.is_null()) {
      message.erase("origin");
    } else {
      message["origin"] = origin;
    }
    const auto judged = bridgeMessageFromLink(message);
    ASSERT_TRUE(judged.has_value());
    EXPECT_EQ(judged->frame.originProtocol, "");
    EXPECT_EQ(judged->frame.originHost, "");
  }
}

TEST(WindowPage, ABodyThePageCouldNotSerializeIsRejectedWithItsId) {
  Json message = shellMessage();
  message["body"] = "";
  message["unserializableId"] = "page-7";
  const auto judged = bridgeMessageFromLink(message);
  ASSERT_TRUE(judged.has_value());
  EXPECT_EQ(judged->rejection, std::optional<std::string>(kMessageUnreadable));
  EXPECT_EQ(judged->body["id"], "page-7");
}

}  // namespace
}  // namespace omra
