/*
 * Drives the page's commands the way the page does, by name and with arguments as JSON text, and
 * checks the answers and what they change in the app. A call passes the access policy first, then
 * the command table, then the reading of its arguments. Answers and refusals both come back as
 * JSON text, which is why a refusal is compared with its quotes. The fixture builds new services
 * and a new FakeApp for each test, so ringing, badges and notifications don't carry over.
 */
#include "lib/page_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "assembled_services.hpp"
#include "build_config.hpp"
#include "lib/access_policy.hpp"
#include "lib/dispatch.hpp"
#include "ringer/ringer.hpp"
#include "shell/json.hpp"

namespace murra {
namespace {

using ::testing::ElementsAre;

// An address of the page that the access policy lets through; with a foreign one the command is
// refused before it runs.
std::string page_url() {
  return std::string("https://") + build::kProductionHost + "/";
}

class PageCommands : public ::testing::Test {
 protected:
  // Commands find their state in the app, the Ringer for one, so the services go in before the
  // first call.
  void SetUp() override { services.put_into(app); }

  // Goes through dispatch_command, so the access policy has its say; a test that wants the table
  // alone uses run_page_command.
  shell::InvokeResult call(std::string command, std::string args) {
    return dispatch_command(app, {std::move(command), "main", page_url(), std::move(args), false});
  }

  testing::AssembledServices services;
  testing::FakeApp app;
};

TEST_F(PageCommands, TheTableHoldsTheSevenCommandsOnceEach) {
  std::vector<std::string_view> names;
  for (const auto& command : page_commands()) names.push_back(command.name);
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  // These names must be in the table, but the table may hold more: set_badge and audio_outputs,
  // called further down, aren't in this list. What is checked for the whole table is that no name
  // occurs twice, which the equal sizes above show.
  for (std::string_view name :
       {"incoming_call", "stop_ringing", "show_notification", "opened_notification",
        "update_status", "update_restart", "plugin:window|set_theme"}) {
    EXPECT_TRUE(unique.contains(name)) << name;
  }
}

// Each command that reads an argument refuses a call without it, or with the wrong type, in the
// argument error's words; the set_theme command asks nothing of its arguments but `value`.
TEST_F(PageCommands, EveryCommandAnswersItsArgumentErrors) {
  struct Case {
    const char* command;
    const char* args;
    const char* refusal;
  };
  // The rows cover a missing key, a wrong type, an unknown value and a text that isn't JSON. "[1"
  // ends after two bytes, hence byte 2. The message for the theme says set_theme although the
  // command is called with its plugin prefix.
  const Case cases[] = {
      {"incoming_call", "{}",
       "invalid args `call` for command `incoming_call`: command incoming_call missing required "
       "key call"},
      {"incoming_call", R"({"call":{"id":"c"}})",
       "invalid args `call` for command `incoming_call`: missing field `caller`"},
      {"stop_ringing", "{}",
       "invalid args `id` for command `stop_ringing`: command stop_ringing missing required key "
       "id"},
      {"stop_ringing", R"({"id":5})",
       "invalid args `id` for command `stop_ringing`: invalid type: integer `5`, expected a "
       "string"},
      {"show_notification", "{}",
       "invalid args `note` for command `show_notification`: command show_notification missing "
       "required key note"},
      {"show_notification", "[1",
       "invalid args `note` for command `show_notification`: the text is not valid JSON: "
       "unexpected end at byte 2"},
      {"set_badge", "{}",
       "invalid args `count` for command `set_badge`: command set_badge missing required key "
       "count"},
      {"set_badge", R"({"count":-1})",
       "invalid args `count` for command `set_badge`: invalid type: integer `-1`, expected a "
       "non-negative integer or null"},
      {"set_badge", R"({"count":1.5})",
       "invalid args `count` for command `set_badge`: invalid type: floating point `1.5`, "
       "expected a non-negative integer or null"},
      {"set_badge", R"({"count":"3"})",
       "invalid args `count` for command `set_badge`: invalid type: string \"3\", expected a "
       "non-negative integer or null"},
      {"set_badge", R"({"count":true})",
       "invalid args `count` for command `set_badge`: invalid type: boolean `true`, expected a "
       "non-negative integer or null"},
      {"plugin:window|set_theme", R"({"value":"blue"})",
       "invalid args `value` for command `set_theme`: unknown variant `blue`, expected `light` or "
       "`dark`"},
  };
  std::set<std::string_view> covered;
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args;
    std::string expected;
    // The error is a JSON string, so the plain refusal is quoted and escaped the same way before
    // the comparison: the quotes around the 3 in the badge row get a backslash each.
    append_json_string(expected, c.refusal);
    EXPECT_EQ(answer.error(), expected) << c.command << " " << c.args;
    covered.insert(c.command);
  }
  // Keeps the cases complete: a new command with argument keys fails here until it has a row of
  // its own.
  for (const auto& command : page_commands()) {
    if (!command.arg_keys.empty()) {
      EXPECT_TRUE(covered.contains(command.name)) << command.name;
    }
  }
}

TEST_F(PageCommands, EveryCommandRunsWithItsArguments) {
  EXPECT_EQ(call("incoming_call", R"({"call":{"id":"c1","caller":"Ada","line":"Sales"}})"), "null");
  // The ringer is asked after both calls, as the answer "null" alone wouldn't show that ringing
  // began or ended.
  EXPECT_TRUE(app.state<Ringer>().is_ringing());
  EXPECT_EQ(call("stop_ringing", R"({"id":"c1"})"), "null");
  EXPECT_FALSE(app.state<Ringer>().is_ringing());

  // The note comes as an array here, so its fields are read by position; the second one is the
  // title checked below.
  EXPECT_EQ(call("show_notification", R"({"note":["n1","Voicemail","From Ada","/voicemail/1"]})"),
            "null");
  // The same id again is not shown twice.
  EXPECT_EQ(call("show_notification", R"({"note":["n1","Voicemail","From Ada","/voicemail/1"]})"),
            "null");
  {
    // The list is read under its lock, and the block ends before the next command so that the lock
    // isn't held while that runs.
    std::lock_guard guard(app.notifications.lock);
    ASSERT_EQ(app.notifications.shown.size(), 2u);  // the call's, then the note's
    EXPECT_EQ(app.notifications.shown[1].title, "Voicemail");
  }

  EXPECT_EQ(call("opened_notification", "{}"), "null");
  EXPECT_EQ(call("call_action", "{}"), "null");
  EXPECT_EQ(call("update_status", "{}"), R"({"current":"0.1.7","ready":null,"asked":false})");
  // Nothing is held, so there is nothing to restart into.
  EXPECT_EQ(call("update_restart", "{}"), std::unexpected<std::string>(R"("none")"));
  // The refused restart must not have asked the app to exit.
  EXPECT_EQ(app.exit_status, std::nullopt);

  EXPECT_EQ(call("plugin:window|set_theme", R"({"value":"light"})"), "null");
  EXPECT_EQ(app.main().theme, shell::Theme::light);

  // The count, the flag and the clear, as the launcher hears them (each a change, spaced out).
  for (const char* count : {"3", "null", "0", "18446744073709551615"}) {
    // A number above zero is a count, null is the flag and 0 the clear. The last count is the
    // largest that 64 unsigned bits hold; read as a double it would be rounded up by one, so it
    // has to be parsed as an integer.
    EXPECT_EQ(call("set_badge", std::string(R"({"count":)") + count + "}"), "null") << count;
    app.manual_clock.advance(std::chrono::seconds(1));
  }
  EXPECT_THAT(app.badges,
              ElementsAre(shell::Badge::counted(3), shell::Badge::flagged(),
                          shell::Badge::cleared(), shell::Badge::counted(18446744073709551615u)));
}

TEST_F(PageCommands, ACallReadsItsRingAfterItsRecordAndABadRingRingsNothing) {
  // The ring is wrong as well and stands first in the text, yet the error names the call: the
  // order of reading is the code's, not the text's.
  EXPECT_EQ(call("incoming_call", R"({"ring":5,"call":{"id":"c1"}})"),
            std::unexpected<std::string>(
                R"("invalid args `call` for command `incoming_call`: missing field `caller`")"));
  EXPECT_EQ(call("incoming_call",
                 R"({"call":{"id":"c1","caller":"Ada","line":"Sales"},"ring":{"volume":2}})"),
            std::unexpected<std::string>(
                R"("invalid args `ring` for command `incoming_call`: invalid value: integer `2`, )"
                R"(expected a volume from 0.0 to 1.0")"));
  // The record was fine in the second call, so this shows that a bad ring is refused before
  // ringing starts.
  EXPECT_FALSE(app.state<Ringer>().is_ringing());
  EXPECT_EQ(call("incoming_call", R"({"call":{"id":"c1","caller":"Ada","line":"Sales"},)"
                                  R"("ring":{"outputs":"all","volume":0.5}})"),
            "null");
  EXPECT_TRUE(app.state<Ringer>().is_ringing());
}

TEST_F(PageCommands, AudioOutputsAnswersTheListAndThePageHearsOnlyOfANewOne) {
  auto& output = services.output();
  // A change of the outputs reaches the page through this callback, which the test connects
  // itself; the event then waits for run_posted.
  app.state<Ringer>().on_outputs_changed([this] { audio_outputs_changed(app); });
  EXPECT_EQ(call("audio_outputs", "{}"), "[]");
  std::vector<shell::OutputDevice> devices = {{"sink.a", "Speakers \"A\"", true},
                                              {"sink.b", "Headset", false}};
  output.set_devices(devices);
  app.run_posted();
  EXPECT_EQ(app.main().scripts,
            std::vector<std::string>{"window.dispatchEvent(new Event('murra:audio-outputs'))"});
  EXPECT_EQ(app.main().calls, std::vector<std::string>{"evaluate_script"});  // not brought forward
  output.set_devices(devices);  // the same list again (a volume change, say)
  app.run_posted();
  EXPECT_EQ(app.main().scripts.size(), 1u);
  EXPECT_EQ(call("audio_outputs", "{}"),
            R"([{"id":"sink.a","name":"Speakers \"A\"","default":true},)"
            R"({"id":"sink.b","name":"Headset","default":false}])");
  // The page has read the list in between, and that doesn't make the same list news again.
  output.set_devices(devices);
  app.run_posted();
  EXPECT_EQ(app.main().scripts.size(), 1u);
  // Ids and names stay the same and just the default moves from one device to the other; that too
  // is a change the page must hear of.
  devices[0].is_default = false;
  devices[1].is_default = true;
  output.set_devices(devices);
  app.run_posted();
  EXPECT_EQ(app.main().scripts.size(), 2u);
}

TEST_F(PageCommands, ANameOutsideTheTableIsNotFoundAndTheAccessPolicyRefusesItFirst) {
  // Called past the access policy, an unknown name is not found; through dispatch_command, next,
  // the policy answers first with its own words.
  EXPECT_EQ(run_page_command(app, {"ring_twice", "main", page_url(), "{}", false}),
            std::unexpected<std::string>(R"("Command ring_twice not found")"));
  EXPECT_EQ(call("ring_twice", "{}"),
            std::unexpected<std::string>(R"("Command ring_twice not allowed by ACL")"));
  // This command is in the table and passes from the page's own address, so the refusal comes from
  // the foreign address alone.
  EXPECT_EQ(dispatch_command(app, {"update_status", "main", "https://evil.example/", "{}", false}),
            std::unexpected<std::string>(R"("Command update_status not allowed by ACL")"));
  EXPECT_THAT(app.main().calls, ElementsAre());
}

TEST(PageCommandTable, TheAccessPolicyLetsEachCommandThroughFromItsFourPlaces) {
  const auto policy = AccessPolicy::built_in();
  // Four entries per command: a command added without its entries, or entries left over from a
  // removed one, break the count.
  EXPECT_EQ(policy.entries().size(), 4 * page_commands().size());
  for (const auto& command : page_commands()) {
    EXPECT_TRUE(policy.check(command.name, "main", page_url())) << command.name;
    EXPECT_TRUE(policy.check(command.name, "main", "murra://localhost/")) << command.name;
    // The window's name counts as well: the address that passes for "main" is refused for "other".
    EXPECT_FALSE(policy.check(command.name, "other", page_url())) << command.name;
  }
}

}  // namespace
}  // namespace murra
