/*
 * Covers the path from a call or a note to a desktop notification, and from an activation of that
 * notification back to the page. Showing one limits the title and body to their caps and stores
 * the path or call id as JSON text in extra; activating it reads that text again, checks it, and
 * puts a value in the inbox before the event is posted. Calls also ring, through a Ringer running
 * on a fake output. Window calls and events need run_posted before they can be seen, whereas the
 * ring and the inbox change at once.
 */
#include "notify/notes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "lib/main_window.hpp"
#include "lib/page_events.hpp"
#include "lib/page_inbox.hpp"
#include "ringer/ringer_fakes.hpp"
#include "shell/report.hpp"

namespace murra {
namespace {

using ::testing::ElementsAre;
using testing::FakeApp;

TEST(SafePath, AcceptsOnlyPathsOfThisSite) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // The limit counts bytes, not characters: a slash, 2045 letters and a two-byte letter make 2048
  // and pass, and one letter more fails. U+0085, U+009F and U+00A0 share the lead byte C2, so only
  // the second byte tells the refused control characters from the accepted space. The literals are
  // split before "b" because a hex escape would otherwise take that letter as another digit.
  const Case cases[] = {
      {"/", true},
      {"/calls", true},
      {"/calls/42?tab=notes#top", true},
      {"", false},
      {"calls", false},
      {"//evil.example/x", false},
      {"/a\\b", false},
      {"/a\tb", false},
      {"/a\nb", false},
      {"/a\x7f"
       "b",
       false},
      {"/a\xc2\x85"
       "b",
       false},  // U+0085
      {"/a\xc2\x9f"
       "b",
       false},  // U+009F
      {"/a\xc2\xa0"
       "b",
       true},  // U+00A0
      {"/caf\xc3\xa9", true},
      {"/" + std::string(2047, 'a'), true},  // 2048 bytes
      {"/" + std::string(2048, 'a'), false},
      {"/" + std::string(2045, 'a') + "\xc3\xa9", true},  // 2048 bytes, ending in a two-byte letter
      {"/" + std::string(2046, 'a') + "\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    auto result = safe_path(c.text);
    EXPECT_EQ(result.has_value(), c.accepted) << c.text.substr(0, 40);
    if (result) {
      // An accepted path comes back unchanged; it is not normalized or escaped.
      EXPECT_EQ(*result, c.text);
    }
  }
}

TEST(Notes, RemembersTheLast64Ids) {
  Notes notes;
  EXPECT_TRUE(notes.remember("first"));
  EXPECT_FALSE(notes.remember("first"));
  // With "first" these 63 make 64, so the list is full but nothing has been pushed out yet.
  for (int i = 0; i < 63; ++i) EXPECT_TRUE(notes.remember("id-" + std::to_string(i)));
  EXPECT_FALSE(notes.remember("first")) << "64 ids held, the first among them";
  // The 65th id pushes out "first", the oldest. Asking for "first" just before did not renew its
  // place; if it had, "id-0" would have gone instead and the next line would fail.
  EXPECT_TRUE(notes.remember("one more"));
  EXPECT_TRUE(notes.remember("first")) << "pushed out by 64 newer ids";
}

class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_report_sink([this](std::string_view line) { lines.emplace_back(line); });
    app.put_state(inbox);
  }
  // The sink points into this fixture, so it must be gone before the fixture is.
  void TearDown() override { set_report_sink({}); }
  // Takes the value out as well, so a second call returns nullopt unless another path was
  // delivered.
  std::optional<std::string> opened() { return inbox->take(PageEvent::opened); }

  std::shared_ptr<PageInbox> inbox = std::make_shared<PageInbox>();
  FakeApp app;
  testing::ScopedRinger ringer;
  // ringing() is built on a plain pointer to the Ringer, so ringer is declared first and outlives
  // notes.
  Notes notes{ringer.ringing()};
  std::vector<std::string> lines;
};

TEST_F(NotesTest, AnIncomingCallRingsNotifiesAndAsksForAttention) {
  handle_incoming_call(notes, app.notifications, {"call-1", "Ann Lee", "Sales"}, note_window(app));
  EXPECT_TRUE(ringer->is_ringing());
  ASSERT_EQ(app.notifications.shown.size(), 1u);
  EXPECT_EQ(app.notifications.shown[0].title, "Ann Lee");
  EXPECT_EQ(app.notifications.shown[0].body, "Calling Sales");
  // Answer and Decline besides the click; the call's id comes back with an activation.
  EXPECT_THAT(app.notifications.shown[0].actions,
              ElementsAre(shell::NotificationAction{"answer", "Answer", false},
                          shell::NotificationAction{"decline", "Decline", true}));
  // The id is kept as JSON text, quotes included, and the activation code reads it in that form.
  EXPECT_EQ(app.notifications.shown[0].extra,
            (std::map<std::string, std::string>{{"call", "\"call-1\""}}));
  EXPECT_TRUE(app.notifications.shown[0].urgent);
  // It stays up while the call rings and goes with it.
  EXPECT_EQ(app.notifications.shown[0].group, "call:call-1");
  EXPECT_TRUE(app.notifications.shown[0].persistent);
  // Withdrawing needs only the call's id, because the notification's group is "call:" followed by
  // that id.
  call_ended(app.notifications, "call-1");
  EXPECT_THAT(app.notifications.withdrawn, ElementsAre("call:call-1"));
  app.run_posted();
  EXPECT_THAT(app.main().calls, ElementsAre("request_user_attention"));

  app.notifications.failure = "The name org.freedesktop.Notifications was not provided";
  // With no window left there is nothing to ask for attention, and that passes silently: the
  // failed notification is the only line reported.
  app.windows.clear();
  handle_incoming_call(notes, app.notifications, {"call-2", "Bo", "Support"}, note_window(app));
  app.run_posted();
  EXPECT_THAT(lines, ElementsAre("Couldn't show the call notification: The name "
                                 "org.freedesktop.Notifications was not provided\n"));
}

TEST_F(NotesTest, ANoteCarriesOnlyASafePath) {
  show_note(app.notifications, {"n1", "Voicemail", "From Ann", "/voicemail/7"});
  // Starts with a slash but names another host, so safe_path refuses it. The note is still shown,
  // just without a path to open.
  show_note(app.notifications, {"n2", "Odd", "b", "//elsewhere.example/"});
  app.notifications.failure = "no server";
  show_note(app.notifications, {"n3", "t", "b", ""});
  // Three, although the last one failed: the fake records a notification before it reports the
  // failure.
  ASSERT_EQ(app.notifications.shown.size(), 3u);
  EXPECT_EQ(app.notifications.shown[0].extra,
            (std::map<std::string, std::string>{{"path", "\"/voicemail/7\""}}));
  EXPECT_TRUE(app.notifications.shown[1].extra.empty());
  EXPECT_EQ(app.notifications.shown[0].group, "");
  EXPECT_FALSE(app.notifications.shown[0].persistent);
  EXPECT_FALSE(app.notifications.shown[0].urgent);
  EXPECT_TRUE(app.notifications.shown[0].actions.empty());
  EXPECT_THAT(lines, ElementsAre("Couldn't show a notification: no server\n"));
}

TEST(BoundedText, AShortTextStaysAndALongOneIsCutOnACharacterBoundaryWithAnEllipsis) {
  const std::string ellipsis = "\u2026";
  struct Case {
    std::string text;
    std::size_t cap;
    std::string expected;
  };
  // The ellipsis takes three bytes of the cap, so a cap of 8 leaves five for text: "nine byte" is
  // nine bytes long and keeps "nine ". In the next row the fifth byte is the first half of "é", so
  // only "abcd" stays. A cap of 6 leaves three bytes, too few for a four-byte character, and a cap
  // of 2 cannot hold even the ellipsis. A text that fits exactly is not touched.
  const Case cases[] = {
      {"", 8, ""},
      {"exactly8", 8, "exactly8"},
      {"nine byte", 8, "nine " + ellipsis},
      // "é" is two bytes; the one that would straddle the cut goes whole.
      {"abcd\u00e9fgh", 8, "abcd" + ellipsis},
      {"ab\u00e9\u00e9\u00e9", 6, "ab" + ellipsis},
      // So does a four-byte character that the cut would split.
      {"\U0001F600\U0001F600", 6, ellipsis},
      {"abcdef", 2, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounded_text(c.text, c.cap), c.expected) << c.text << " at " << c.cap;
  }
}

TEST_F(NotesTest, AHugeTitleOrBodyIsHandedOverCutToItsCap) {
  std::string huge(4 << 20, 'x');
  show_note(app.notifications, {"n1", huge, huge, "/p"});
  handle_incoming_call(notes, app.notifications, {"c", huge, huge}, note_window(app));
  ASSERT_EQ(app.notifications.shown.size(), 2u);
  for (const auto& shown : app.notifications.shown) {
    // The size meets the cap exactly because each "x" is one byte; text with longer characters may
    // end a few bytes short of it.
    EXPECT_EQ(shown.title.size(), kTitleCap);
    EXPECT_EQ(shown.body.size(), kBodyCap);
    EXPECT_TRUE(shown.body.ends_with("x\u2026"));
  }
  // The prefix counts towards the cap, so the body is put together first and cut afterwards.
  EXPECT_TRUE(app.notifications.shown[1].body.starts_with("Calling xx"));
}

TEST_F(NotesTest, AClickOnAPathStoresItBringsTheWindowAndTellsThePage) {
  shell::Notification shown{"Voicemail", "From Ann", {{"path", "\"/voicemail/7\""}}};
  notification_activated(notes, {"default", std::nullopt, shown}, note_window(app));
  // Two tasks: one brings the window forward, the other fires the event. They run in that order,
  // so the window is up when the page hears of the path.
  EXPECT_EQ(app.run_posted(), 2);
  EXPECT_THAT(app.main().calls, ElementsAre("restore", "show", "focus", "evaluate_script"));
  EXPECT_THAT(app.main().scripts, ElementsAre("window.dispatchEvent(new Event('murra:opened'))"));
  EXPECT_EQ(opened(), "\"/voicemail/7\"");
}

TEST_F(NotesTest, AnyOtherActivationOnlyBringsTheWindowForward) {
  // In order: no notification at all, no extra, JSON that is not a string, text that is not JSON,
  // a string that safe_path refuses, and a good path under the wrong key. Each falls back to a
  // plain click, without an event or a stored value.
  const std::vector<std::optional<shell::Notification>> others = {
      std::nullopt,
      shell::Notification{"call", "Calling Sales", {}},
      shell::Notification{"t", "b", {{"path", "42"}}},
      shell::Notification{"t", "b", {{"path", "not json"}}},
      shell::Notification{"t", "b", {{"path", "\"//evil.example/\""}}},
      shell::Notification{"t", "b", {{"page", "\"/calls\""}}},
  };
  for (const auto& notification : others) {
    app.main().calls.clear();
    notification_activated(notes, {"default", std::nullopt, notification}, note_window(app));
    app.run_posted();
    EXPECT_THAT(app.main().calls, ElementsAre("restore", "show", "focus"));
    EXPECT_EQ(opened(), std::nullopt);
  }
}

TEST_F(NotesTest, AnswerAndDeclineStopTheRingAndReachThePageOnlyAnswerBringsTheWindow) {
  struct Case {
    const char* action;
    std::vector<std::string> window_calls;
  };
  const Case cases[] = {
      {"answer", {"restore", "show", "focus", "evaluate_script"}},
      {"decline", {"evaluate_script"}},
  };
  for (const auto& c : cases) {
    app.main().calls.clear();
    // Emptied so that at(0) below is this round's notification and not the one from the round
    // before.
    app.notifications.shown.clear();
    handle_incoming_call(notes, app.notifications, {"call-1", "Ann", "Sales"}, note_window(app));
    app.run_posted();
    // Drops the request for attention that the incoming call made, leaving only what the
    // activation does.
    app.main().calls.clear();
    const auto shown = app.notifications.shown.at(0);
    notification_activated(notes, {c.action, std::nullopt, shown, "token"}, note_window(app));
    // Checked before run_posted: the ring stops at once and does not wait for the main thread.
    EXPECT_FALSE(ringer->rings("call-1")) << c.action;
    app.run_posted();
    EXPECT_EQ(app.main().calls, c.window_calls) << c.action;
    EXPECT_EQ(inbox->take(PageEvent::call_action),
              std::string(R"({"id":"call-1","action":")") + c.action + "\"}")
        << c.action;
    EXPECT_EQ(inbox->take(PageEvent::call_action), std::nullopt);
  }
  EXPECT_THAT(app.main().scripts,
              ElementsAre("window.dispatchEvent(new Event('murra:call-action'))",
                          "window.dispatchEvent(new Event('murra:call-action'))"));
  // One token for two activations: it is used when the window comes forward, and declining leaves
  // the window where it is.
  EXPECT_THAT(app.main().tokens, ElementsAre("token"));
}

// A call that no longer rings, a key the notification never offered, a call action on a note:
// none reaches the page as a call action, and the ring of a call that still rings goes on.
TEST_F(NotesTest, OtherActivationsOfACallCountAsItsClick) {
  handle_incoming_call(notes, app.notifications, {"call-1", "Ann", "Sales"}, note_window(app));
  handle_incoming_call(notes, app.notifications, {"call-2", "Bo", "Sales"}, note_window(app));
  show_note(app.notifications, {"n1", "Voicemail", "From Ann", "/voicemail/7"});
  const auto call_1 = app.notifications.shown.at(0);
  const auto call_2 = app.notifications.shown.at(1);
  auto note = app.notifications.shown.at(2);
  // Gives the note the id of a call that still rings, to show that the id alone does not turn an
  // "answer" on a note into a call action.
  note.extra["call"] = "\"call-2\"";
  // From here on, answering or declining call-1 comes too late, while call-2 keeps ringing and
  // must go on doing so through all five activations.
  ringer->stop("call-1");
  app.run_posted();
  const std::pair<const char*, shell::Notification> activations[] = {
      {"answer", call_1},  {"decline", call_1}, {"reply", call_2},
      {"default", call_2}, {"answer", note},
  };
  for (const auto& [action, notification] : activations) {
    app.main().calls.clear();
    notification_activated(notes, {action, std::nullopt, notification}, note_window(app));
    app.run_posted();
    // A superset, because the note also opens its path and so adds an evaluate_script call that
    // the others do not make.
    EXPECT_THAT(app.main().calls, ::testing::IsSupersetOf({"restore", "show", "focus"})) << action;
    EXPECT_TRUE(ringer->rings("call-2")) << action;
  }
  EXPECT_EQ(inbox->take(PageEvent::call_action), std::nullopt);
  // The note's click still opens its path.
  EXPECT_EQ(opened(), "\"/voicemail/7\"");
}

TEST_F(NotesTest, WithoutAWindowAClickStillKeepsThePath) {
  app.windows.clear();
  open_path("/calendar", note_window(app));
  app.run_posted();
  // The path is stored whether or not there is a window to tell, so a page that asks later still
  // gets it.
  EXPECT_EQ(opened(), "\"/calendar\"");
}

TEST(PageEvents, FireThePlainEventsOnTheMainThread) {
  FakeApp app;
  dispatch_page_event(app, PageEvent::update);
  // Dispatching only posts the script; the window is not touched until the main thread runs it.
  EXPECT_TRUE(app.main().scripts.empty());
  app.run_posted();
  EXPECT_THAT(app.main().scripts, ElementsAre("window.dispatchEvent(new Event('murra:update'))"));
}

}  // namespace
}  // namespace murra
