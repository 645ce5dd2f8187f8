/*
 * Pins down the JSON envelopes exchanged between the page and the shell. read_bridge_call() turns
 * a message into an id and an Invoke, or refuses it; bridge_reply() writes a result or an error
 * under a given id. answer_bridge_message() is tested as the whole round trip: read the call, run
 * the handler, write the reply. Replies are compared as exact strings, so key order and escaping
 * count too.
 */
#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace murra::shell {
namespace {

TEST(BridgeProtocol, RepliesCarryTheResultAsTextSoTheKeysKeepTheirOrder) {
  // The keys are not in alphabetical order, so a reply that parsed the value and sorted them would
  // fail here.
  const std::string status = R"({"current":"0.1.7","ready":null,"asked":false})";
  EXPECT_EQ(
      bridge_reply(3, status),
      R"({"murra":1,"id":3,"ok":true,"value":"{\"current\":\"0.1.7\",\"ready\":null,\"asked\":false}"})");
  // An error travels in the same value field as a result; only ok tells the two apart.
  EXPECT_EQ(bridge_reply(4, std::unexpected(std::string("\"ringing\""))),
            R"({"murra":1,"id":4,"ok":false,"value":"\"ringing\""})");
  // Ids that are not whole numbers, and values beyond printable ASCII, go back as they came.
  EXPECT_EQ(bridge_reply(2.5, std::string("\"a\\b\n\"")),
            R"({"murra":1,"id":2.5,"ok":true,"value":"\"a\\b\n\""})");
  // These are ordinary literals because a raw string would keep \xc3 as four characters instead of
  // one byte.
  EXPECT_EQ(bridge_reply(5, std::string("\"\xc3\xa9\"")),
            "{\"murra\":1,\"id\":5,\"ok\":true,\"value\":\"\\\"\xc3\xa9\\\"\"}");
}

TEST(BridgeProtocol, OnlyWellFormedCallsAreTakenAndBytesAreFlagged) {
  // Each message misses a requirement: to be an object, to carry the murra mark and an id, or to
  // have a command that is a string.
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

TEST(BridgeProtocol, EnvelopesReadAlikeWhicheverWayTheyAreRead) {
  // The page script's own envelopes take a quick reading; escapes it does not know, numbers that
  // are not small integers and nested values take the full one. Both must agree.
  struct Case {
    const char* message;
    double id;
    const char* command;
    const char* args;
    bool bytes;
  };
  // The last of a repeated key counts (id 2, command y), unknown keys are skipped, and missing or
  // null args become {}. The bytes flag needs a literal true, so 1 gives false.
  const Case cases[] = {
      {R"({"murra":1,"id":7,"command":"update_status","args":"{}","bytes":false})", 7,
       "update_status", "{}", false},
      {R"({"murra":1,"id":8,"command":"incoming_call","args":"{\"call\":{\"id\":\"c\\\\1\"}}"})", 8,
       "incoming_call", R"({"call":{"id":"c\\1"}})", false},
      {" {\n\t\"murra\" : 1 , \"id\" : 0 , \"command\" : \"a\\/b\\n\" , \"bytes\" : true } \r\n", 0,
       "a/b\n", "{}", true},
      {R"({"murra":1,"id":1,"id":2,"command":"x","command":"y","args":null,"extra":[1,{}]})", 2,
       "y", "{}", false},
      {R"({"murra":1,"id":3,"command":"\u0041\u00e9","args":"{}"})", 3, "A\xc3\xa9", "{}", false},
      {R"({"murra":1.0,"id":2.5,"command":"x","args":"{}","bytes":1})", 2.5, "x", "{}", false},
      {"{\"murra\":1,\"id\":9,\"command\":\"\xe2\x82\xac\",\"args\":\"{}\"}", 9, "\xe2\x82\xac",
       "{}", false},
  };
  for (const auto& c : cases) {
    auto call = read_bridge_call(c.message, "main", "https://app.example/");
    ASSERT_TRUE(call) << c.message;
    EXPECT_EQ(call->id, c.id) << c.message;
    EXPECT_EQ(call->invoke.command, c.command) << c.message;
    EXPECT_EQ(call->invoke.args_json, c.args) << c.message;
    EXPECT_EQ(call->invoke.bytes_payload, c.bytes) << c.message;
    // The URL comes from the caller's argument, not from the envelope.
    EXPECT_EQ(call->invoke.page_url, "https://app.example/");
  }
  // Refused are a murra value other than 1, an id given as text, and whatever breaks the JSON
  // grammar, such as the number 01, a trailing comma, a raw tab inside a string or a missing
  // closing brace.
  for (const char* message :
       {R"({"murra":2,"id":1,"command":"x"})", R"({"murra":1,"id":"1","command":"x"})",
        R"({"murra":1,"id":1,"command":"x",})", R"({"murra":1,"id":01,"command":"x"})",
        R"({"murra":1,"id":1,"command":"x"} x)", R"({"murra":1,"id":1,"command":"x")",
        "{\"murra\":1,\"id\":1,\"command\":\"a\tb\"}", R"({"murra":1,"id":1,"command":"\q"})",
        R"({"murra":1,"id":1,"command":"x","bytes":tru})"}) {
    EXPECT_FALSE(read_bridge_call(message, "main", "")) << message;
  }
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
  EXPECT_EQ(*answered, R"({"murra":1,"id":7,"ok":true,"value":"null"})");

  // A handler that throws still answers, in words of our own.
  auto thrown = answer_bridge_message(call, "main", "", [](Invoke) -> InvokeResult {
    throw std::runtime_error("[json.exception.type_error.316] invalid UTF-8 byte");
  });
  EXPECT_EQ(*thrown,
            R"({"murra":1,"id":7,"ok":false,"value":"\"the command failed inside Murra\""})");

  // A value that is not UTF-8 arrives with U+FFFD instead of losing the answer.
  auto cut =
      answer_bridge_message(call, "main", "", [](Invoke) { return InvokeResult("\"\xe2\x82\""); });
  // The two bytes left of a three-byte character become a single U+FFFD, written ef bf bd.
  EXPECT_EQ(*cut, "{\"murra\":1,\"id\":7,\"ok\":true,\"value\":\"\\\"\xef\xbf\xbd\\\"\"}");

  // A message that is no call gets no reply at all, and the handler fails the test if it is ever
  // run.
  EXPECT_FALSE(answer_bridge_message("{}", "main", "", [](Invoke) -> InvokeResult {
    ADD_FAILURE() << "a message that is no call reached the handler";
    return "null";
  }));
}

}  // namespace
}  // namespace murra::shell
