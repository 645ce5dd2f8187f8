/*
 * Pins how the arguments of a page's command are read, down to the exact words of each refusal.
 * The tests build an Invoke from JSON text, pass it to one reader and compare the value or the
 * error text; read and read_ring flatten both outcomes into one string, so a table row needs a
 * single expected text. The readers differ in strictness: calls, notes and ids refuse what does
 * not fit, the ring choice may be absent, and the theme falls back to defaults for much that the
 * others refuse.
 */
#include "lib/command_args.hpp"

#include <gtest/gtest.h>

namespace murra {
namespace {

// Label and address are the same for each call; bytes marks a payload sent as raw bytes instead of
// JSON text.
shell::Invoke invoke(std::string command, std::string args, bool bytes = false) {
  return shell::Invoke{std::move(command), "main", "https://example.test/", std::move(args), bytes};
}

// The last column is the whole text that read has to return: ok and the fields joined by bars,
// such as ok 1|Ann|Sales, or the refusal word for word.
struct ArgCase {
  const char* command;
  const char* args;
  const char* error;  // null: accepted
};

// Picks the reader by command name; a name other than the two below goes to read_id_arg. The
// leading ok keeps a value from passing for a refusal.
std::string read(const ArgCase& c) {
  auto call = invoke(c.command, c.args);
  std::string command = c.command;
  if (command == "incoming_call") {
    auto r = read_incoming_call_arg(call);
    return r ? "ok " + r->id + "|" + r->caller + "|" + r->line : r.error().text;
  }
  if (command == "show_notification") {
    auto r = read_note_arg(call);
    return r ? "ok " + r->id + "|" + r->title + "|" + r->body + "|" + r->path : r.error().text;
  }
  auto r = read_id_arg(call);
  return r ? "ok " + *r : r.error().text;
}

// An object may list its fields in any order and hold unknown ones; an array gives them by
// position. Elements are read before the length is judged, so [1] is refused for its integer and
// ["1","Ann"] for having 2 of 3. Too many elements get a different text from too few. Arguments
// that are null count as lacking the key, and keys match in exact case, so ID is not id.
const ArgCase kCases[] = {
    {"incoming_call", R"({"call":{"id":"1","caller":"Ann","line":"Sales"}})", "ok 1|Ann|Sales"},
    {"incoming_call", R"({"call":{"line":"Sales","extra":5,"id":"1","caller":"Ann"}})",
     "ok 1|Ann|Sales"},
    {"incoming_call", R"({"call":["1","Ann","Sales"]})", "ok 1|Ann|Sales"},
    {"incoming_call", R"({"call":{"id":"1","caller":"Ann"}})",
     "invalid args `call` for command `incoming_call`: missing field `line`"},
    {"incoming_call", R"({"call":{"id":"1","id":"2","caller":"Ann","line":"x"}})",
     "invalid args `call` for command `incoming_call`: duplicate field `id`"},
    {"incoming_call", R"({"call":{"id":5,"caller":"Ann","line":"x"}})",
     "invalid args `call` for command `incoming_call`: invalid type: integer `5`, expected a "
     "string"},
    {"incoming_call", R"({"call":["1","Ann"]})",
     "invalid args `call` for command `incoming_call`: invalid length 2, expected struct "
     "IncomingCall with 3 elements"},
    {"incoming_call", R"({"call":["1","Ann","x","y","z"]})",
     "invalid args `call` for command `incoming_call`: invalid length 5, expected fewer elements "
     "in array"},
    {"incoming_call", R"({"call":[1]})",
     "invalid args `call` for command `incoming_call`: invalid type: integer `1`, expected a "
     "string"},
    {"incoming_call", R"({"call":"Ann"})",
     "invalid args `call` for command `incoming_call`: invalid type: string \"Ann\", expected "
     "struct IncomingCall"},
    {"incoming_call", R"({})",
     "invalid args `call` for command `incoming_call`: command incoming_call missing required key "
     "call"},
    {"incoming_call", R"(null)",
     "invalid args `call` for command `incoming_call`: command incoming_call missing required key "
     "call"},
    {"show_notification", R"({"note":{"id":"n","title":"T","body":"B","path":"/x"}})",
     "ok n|T|B|/x"},
    {"show_notification", R"({"note":["n","T","B","/x"]})", "ok n|T|B|/x"},
    {"show_notification", R"({"note":["n","T","B"]})",
     "invalid args `note` for command `show_notification`: invalid length 3, expected struct Note "
     "with 4 elements"},
    {"show_notification", R"({"note":{"id":"n","title":"T","body":"B"}})",
     "invalid args `note` for command `show_notification`: missing field `path`"},
    {"show_notification", R"({"note":{"id":"n","title":"T","body":"B","path":null}})",
     "invalid args `note` for command `show_notification`: invalid type: null, expected a string"},
    {"show_notification", R"({"note":[]})",
     "invalid args `note` for command `show_notification`: invalid length 0, expected struct Note "
     "with 4 elements"},
    {"stop_ringing", R"({"id":"call-1"})", "ok call-1"},
    {"stop_ringing", R"({"id":5})",
     "invalid args `id` for command `stop_ringing`: invalid type: integer `5`, expected a string"},
    {"stop_ringing", R"({"id":true})",
     "invalid args `id` for command `stop_ringing`: invalid type: boolean `true`, expected a "
     "string"},
    {"stop_ringing", R"({"id":1.5})",
     "invalid args `id` for command `stop_ringing`: invalid type: floating point `1.5`, expected a "
     "string"},
    {"stop_ringing", R"({"id":[]})",
     "invalid args `id` for command `stop_ringing`: invalid type: sequence, expected a string"},
    {"stop_ringing", R"({"id":{}})",
     "invalid args `id` for command `stop_ringing`: invalid type: map, expected a string"},
    {"stop_ringing", R"({"ID":"x"})",
     "invalid args `id` for command `stop_ringing`: command stop_ringing missing required key id"},
};

class CommandArgs : public ::testing::TestWithParam<ArgCase> {};

TEST_P(CommandArgs, ReadsOrExplains) {
  EXPECT_EQ(read(GetParam()), GetParam().error);
}

// Makes each row a test of its own, so one failing row does not hide the rest.
INSTANTIATE_TEST_SUITE_P(Table, CommandArgs, ::testing::ValuesIn(kCases));

// The ring choice as read, or the refusal.
std::string read_ring(const std::string& ring) {
  // Empty text leaves the key out altogether, while null is sent as a value; both have to read as
  // no choice.
  auto r = read_ring_arg(invoke("incoming_call", ring.empty() ? "{}" : R"({"ring":)" + ring + "}"));
  if (!r) return r.error().text;
  if (!*r) return "none";
  std::string out = (*r)->all ? "all" : "";
  for (const auto& id : (*r)->outputs) out += "[" + id + "]";
  // to_string writes six decimals, so two outputs at half volume read [default][sink.b]@0.500000.
  return out + "@" + std::to_string((*r)->volume);
}

TEST(CommandArgs, ReadsTheRingChoiceOrExplains) {
  const std::string prefix = "invalid args `ring` for command `incoming_call`: ";
  // One byte past the limit; a row below shows that 256 itself passes.
  const std::string long_id(257, 'x');
  std::string seventeen = "[";
  // Builds ids "0" to "16", one more than the 16 allowed, with a comma before every id but the
  // first.
  for (int i = 0; i < 17; ++i) seventeen += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  seventeen += "]";
  // Inside a ring, null means the default: no outputs and full volume. Unlike a call or a note, a
  // ring cannot be given as an array. A wrong kind of value is an invalid type, while the right
  // kind out of range is an invalid value, so volume "loud" and volume 2 get different texts; both
  // ends, 0 and 1, are allowed.
  const std::pair<std::string, std::string> rows[] = {
      {"", "none"},
      {"null", "none"},
      {"{}", "@1.000000"},
      {R"({"outputs":null,"volume":null,"other":[1]})", "@1.000000"},
      {R"({"outputs":["default","sink.b"],"volume":0.5})", "[default][sink.b]@0.500000"},
      {R"({"outputs":"all","volume":0})", "all@0.000000"},
      {R"({"outputs":[],"volume":1})", "@1.000000"},
      {R"({"outputs":[")" + std::string(256, 'x') + R"("]})",
       "[" + std::string(256, 'x') + "]@1.000000"},
      {R"(["all"])", prefix + "invalid type: sequence, expected struct Ring"},
      {R"("all")", prefix + "invalid type: string \"all\", expected struct Ring"},
      {"3", prefix + "invalid type: integer `3`, expected struct Ring"},
      {R"({"volume":1.5})",
       prefix + "invalid value: floating point `1.5`, expected a volume from 0.0 to 1.0"},
      {R"({"volume":-0.1})",
       prefix + "invalid value: floating point `-0.1`, expected a volume from 0.0 to 1.0"},
      {R"({"volume":2})", prefix + "invalid value: integer `2`, expected a volume from 0.0 to 1.0"},
      {R"({"volume":"loud"})",
       prefix + "invalid type: string \"loud\", expected a volume from 0.0 to 1.0"},
      {R"({"outputs":"some"})",
       prefix + "invalid value: string \"some\", expected \"all\" or an array of strings"},
      {R"({"outputs":5})",
       prefix + "invalid type: integer `5`, expected \"all\" or an array of strings"},
      {R"({"outputs":{"id":"a"}})",
       prefix + "invalid type: map, expected \"all\" or an array of strings"},
      {R"({"outputs":["a",7]})",
       prefix + "invalid type: integer `7`, expected \"all\" or an array of strings"},
      {R"({"outputs":)" + seventeen + "}",
       prefix + "invalid length 17, expected at most 16 outputs"},
      {R"({"outputs":[")" + long_id + R"("]})",
       prefix + "invalid value: an output id longer than 256 bytes"},
      {R"({"volume":0.5,"volume":1})", prefix + "duplicate field `volume`"},
  };
  for (const auto& [ring, expected] : rows) EXPECT_EQ(read_ring(ring), expected) << ring;
}

TEST(CommandArgs, ABytesPayloadIsRefusedForEveryKey) {
  // The text is empty, which is no JSON either, so this refusal shows that the bytes flag decides
  // before the text does.
  EXPECT_EQ(read_incoming_call_arg(invoke("incoming_call", "", true)).error().text,
            "invalid args `call` for command `incoming_call`: command incoming_call expected a "
            "value for key call but the IPC call used a bytes payload");
  EXPECT_EQ(read_note_arg(invoke("show_notification", "", true)).error().text,
            "invalid args `note` for command `show_notification`: command show_notification "
            "expected a value for key note but the IPC call used a bytes payload");
  EXPECT_EQ(read_id_arg(invoke("stop_ringing", "", true)).error().text,
            "invalid args `id` for command `stop_ringing`: command stop_ringing expected a value "
            "for key id but the IPC call used a bytes payload");
}

TEST(CommandArgs, AnArgumentTextThatIsNoJsonIsAnArgumentError) {
  struct Row {
    std::string args;
    std::string reason;
  };
  // Positions count bytes from zero: the first text is 17 bytes long, so its end is at byte 17,
  // and in the third the euro sign starts after 11 bytes. The second stops two bytes into a
  // three-byte character. The last never closes its brackets, yet its depth is what gets reported.
  const Row rows[] = {
      {R"({"call":{"id":"1")", "the text is not valid JSON: unexpected end at byte 17"},
      {"{\"call\":[\"\xE2\x82", "the text is not valid JSON: unexpected end at byte 12"},
      {"{\"call\":tru\xE2\x82\xAC}", "the text is not valid JSON: unexpected character at byte 11"},
      {R"({"call":)" + std::string(200000, '['), "the text is nested deeper than 256 levels"},
  };
  for (const auto& row : rows) {
    auto call = read_incoming_call_arg(invoke("incoming_call", row.args));
    ASSERT_FALSE(call) << row.reason;
    EXPECT_EQ(call.error().text, "invalid args `call` for command `incoming_call`: " + row.reason);
  }
}

TEST(CommandArgs, ACallerCutInsideAnEmojiStillRings) {
  // A raw string keeps the backslash, so the reader meets the escape itself: the first half of a
  // surrogate pair without its second. It becomes U+FFFD, which is EF BF BD in UTF-8, and the call
  // is not lost.
  auto call = read_incoming_call_arg(
      invoke("incoming_call", R"({"call":{"id":"1","caller":"Ann \ud83d","line":"Sales"}})"));
  ASSERT_TRUE(call) << call.error().text;
  EXPECT_EQ(call->caller, "Ann \xEF\xBF\xBD");
}

TEST(CommandArgs, ReadsTheThemeArguments) {
  struct Row {
    std::string args;
    bool bytes;
    std::string label;
    shell::Theme theme;
  };
  using enum shell::Theme;
  // A missing or non-string label reads as main, and a missing or null value as system. A repeated
  // value takes the last one, where a call refuses a repeated field. Arguments that are an array,
  // broken JSON or raw bytes also give main and system instead of an error.
  const Row rows[] = {
      {R"({"label":"main","value":"light"})", false, "main", light},
      {R"({"value":"dark"})", false, "main", dark},
      {R"({"label":"other","value":null})", false, "other", system},
      {R"({"label":5,"value":"dark","value":"light"})", false, "main", light},
      {R"({})", false, "main", system},
      {R"(["dark"])", false, "main", system},
      {R"({"value":)", false, "main", system},
      {R"({"value":"dark"})", true, "main", system},
  };
  for (const auto& row : rows) {
    auto args = read_theme_args(invoke("plugin:window|set_theme", row.args, row.bytes));
    ASSERT_TRUE(args) << row.args << ": " << args.error().text;
    EXPECT_EQ(args->label, row.label) << row.args;
    EXPECT_EQ(args->theme, row.theme) << row.args;
  }
  // A value other than null has to be one of the two names in exact case. The refusal shows a
  // string bare and other values as JSON, and names the command without its plugin prefix.
  for (auto [args, shown] : {std::pair{R"({"value":"Dark"})", "Dark"},
                             {R"({"value":5})", "5"},
                             {R"({"value":{"a":[true]}})", R"({"a":[true]})"}}) {
    auto refused = read_theme_args(invoke("plugin:window|set_theme", args));
    ASSERT_FALSE(refused) << args;
    EXPECT_EQ(refused.error().text, std::string("invalid args `value` for command `set_theme`: "
                                                "unknown variant `") +
                                        shown + "`, expected `light` or `dark`");
  }
}

}  // namespace
}  // namespace murra
