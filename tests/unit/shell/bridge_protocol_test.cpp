#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace murra::shell {
namespace {

TEST(BridgeProtocol, RepliesCarryTheResultAsTextSoTheKeysKeepTheirOrder) {
  const std::string status = R"({"current":"0.1.7","ready":null,"asked":false})";
  EXPECT_EQ(
      bridge_reply(3, status),
      R"({"murra":1,"id":3.0,"ok":true,"value":"{\"current\":\"0.1.7\",\"ready\":null,\"asked\":false}"})");
  EXPECT_EQ(bridge_reply(4, std::unexpected(std::string("\"ringing\""))),
            R"({"murra":1,"id":4.0,"ok":false,"value":"\"ringing\""})");
}

TEST(BridgeProtocol, OnlyWellFormedCallsAreTakenAndBytesAreFlagged) {
  for (const char* message :
       {"", "[]", "null", R"({"id":1,"command":"x"})", R"({"murra":1,"command":"x"})",
        R"({"murra":1,"id":1,"command":2})"}) {
    EXPECT_FALSE(read_bridge_call(message, "main", "")) << message;
  }
  auto bytes = read_bridge_call(
      R"({"murra":1,"id":1,"command":"incoming_call","args":null,"bytes":true})", "main", "");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->invoke.bytes_payload);
  EXPECT_EQ(bytes->invoke.args_json, "{}");
}

TEST(BridgeProtocol, EveryCallIsAnsweredAndOnlyCallsAre) {
  const std::string call = R"({"murra":1,"id":7,"command":"update_status","args":"{}"})";
  std::vector<Invoke> seen;
  auto answered = answer_bridge_message(call, "main", "https://app.example/", [&](Invoke invoke) {
    seen.push_back(invoke);
    return InvokeResult("null");
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].window_label, "main");
  EXPECT_EQ(seen[0].page_url, "https://app.example/");
  EXPECT_EQ(*answered, R"({"murra":1,"id":7.0,"ok":true,"value":"null"})");

  // A handler that throws still answers, in words of our own.
  auto thrown = answer_bridge_message(call, "main", "", [](Invoke) -> InvokeResult {
    throw std::runtime_error("[json.exception.type_error.316] invalid UTF-8 byte");
  });
  EXPECT_EQ(*thrown,
            R"({"murra":1,"id":7.0,"ok":false,"value":"\"the command failed inside Murra\""})");

  // A value that is not UTF-8 arrives with U+FFFD instead of losing the answer.
  auto cut =
      answer_bridge_message(call, "main", "", [](Invoke) { return InvokeResult("\"\xe2\x82\""); });
  EXPECT_EQ(*cut, "{\"murra\":1,\"id\":7.0,\"ok\":true,\"value\":\"\\\"\xef\xbf\xbd\\\"\"}");

  EXPECT_FALSE(answer_bridge_message("{}", "main", "", [](Invoke) -> InvokeResult {
    ADD_FAILURE() << "a message that is no call reached the handler";
    return "null";
  }));
}

}  // namespace
}  // namespace murra::shell
