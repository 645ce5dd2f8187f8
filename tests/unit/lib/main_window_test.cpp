/*
 * Checks when the main window shows, hides and comes forward, and how a link given at a start gets
 * to the page. The decision at a start is tested twice: as a table with a fake marker store and a
 * fixed time, then against real files. The remaining tests drive a FakeApp, where posted window
 * work waits until run_posted runs it; what the window was asked to do is then read from its
 * recorded calls, tokens and scripts. The tests that call setup put the services into the app
 * first.
 */
#include "lib/main_window.hpp"
#include "lib/page_inbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "assembled_services.hpp"
#include "fake_shell.hpp"
#include "lib/lifecycle.hpp"
#include "lib/tray_menu.hpp"

namespace murra {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeApp;

// What the fake file access says about the marker. The defaults describe a missing one, so an
// empty {} in a table row means that there is no marker.
struct MarkerState {
  enum Kind { missing, aged, unreadable } kind = missing;
  std::chrono::seconds age{};  // negative: written in the future
  // When false, the fake remove does nothing, and the row expects the window to show all the same:
  // a marker of 300 seconds decides even if it can't be deleted.
  bool removable = true;
};

struct VisibilityCase {
  const char* name;
  bool data_dir_known;
  MarkerState marker;
  std::vector<std::string> args;
  bool shown;
  bool marker_removed;
};

const std::vector<std::string> kPlain{"/usr/bin/murra"};
const std::vector<std::string> kHidden{"/usr/bin/murra", "--hidden"};

// A marker younger than 600 seconds shows the window even with "--hidden": 599 still does, 600 no
// longer. An old marker is removed too, but then the arguments decide, so 660 seconds gives a
// hidden or a shown window depending on them. An age of -3600 puts the write time an hour after
// now and counts as fresh. A marker that can't be read is left in place and ignored. The argument
// must match "--hidden" exactly, at whatever position, the program path included.
const VisibilityCase kVisibilityCases[] = {
    {"no_marker_plain", true, {}, kPlain, true, false},
    {"no_marker_hidden", true, {}, kHidden, false, false},
    {"hidden_upper_case", true, {}, {"/usr/bin/murra", "--HIDDEN"}, true, false},
    {"hidden_with_more", true, {}, {"/usr/bin/murra", "--hiddenx"}, true, false},
    {"hidden_among_others", true, {}, {"/usr/bin/murra", "x", "--hidden", "y"}, false, false},
    {"program_path_counts", true, {}, {"--hidden"}, false, false},
    {"bytes_that_are_not_text", true, {}, {"/usr/bin/murra", "\xff\xfe", "--hidden"}, false, false},
    {"marker_5_minutes", true, {MarkerState::aged, 300s}, kHidden, true, true},
    {"marker_599_seconds", true, {MarkerState::aged, 599s}, kHidden, true, true},
    {"marker_600_seconds", true, {MarkerState::aged, 600s}, kHidden, false, true},
    {"marker_11_minutes", true, {MarkerState::aged, 660s}, kHidden, false, true},
    {"marker_11_minutes_plain", true, {MarkerState::aged, 660s}, kPlain, true, true},
    {"marker_in_the_future", true, {MarkerState::aged, -3600s}, kHidden, true, true},
    {"marker_undeletable", true, {MarkerState::aged, 300s, false}, kHidden, true, false},
    {"marker_unreadable", true, {MarkerState::unreadable}, kHidden, false, false},
    {"marker_unreadable_plain", true, {MarkerState::unreadable}, kPlain, true, false},
    {"no_data_folder", false, {MarkerState::aged, 300s}, kHidden, false, false},
};

// GoogleTest finds this overload by the argument's type and prints the row's name in a failure
// instead of the struct's bytes.
void PrintTo(const VisibilityCase& c, std::ostream* out) {
  *out << c.name;
}

class InitialVisibility : public ::testing::TestWithParam<VisibilityCase> {};

TEST_P(InitialVisibility, FollowsMarkerThenArguments) {
  const auto& c = GetParam();
  // The write times below are taken from this same instant, so 599 and 600 seconds come out exact,
  // whatever the real clock says.
  const Clock::System now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 21} + 10h;
  std::vector<std::filesystem::path> looked_up, removed;
  MarkerAccess markers{
      .last_write_time = [&](const std::filesystem::path& path) -> Result<Clock::System> {
        looked_up.push_back(path);
        if (c.marker.kind == MarkerState::missing) return fail("No such file or directory");
        if (c.marker.kind == MarkerState::unreadable) return fail("Permission denied");
        return now - c.marker.age;
      },
      .remove =
          [&](const std::filesystem::path& path) {
            // Only a removal that works is recorded. The function returns nothing, so
            // shown_at_start can't learn from it that the marker is still there.
            if (c.marker.removable) removed.push_back(path);
          },
  };
  Result<std::filesystem::path> dir = c.data_dir_known ? Result<std::filesystem::path>(
                                                             "/home/ann/.local/share/"
                                                             "com.murraworks.desktop")
                                                       : fail("no data folder");
  EXPECT_EQ(shown_at_start(dir, now, c.args, markers), c.shown);
  const std::filesystem::path marker =
      "/home/ann/.local/share/com.murraworks.desktop/show-after-update";
  // With a data folder the marker is looked up once, under its full path. The row without a folder
  // describes a fresh marker that must not count, so "--hidden" still hides there.
  if (c.data_dir_known) {
    EXPECT_THAT(looked_up, ElementsAre(marker));
  }
  EXPECT_EQ(!removed.empty(), c.marker_removed);
  if (!removed.empty()) {
    EXPECT_THAT(removed, ElementsAre(marker));
  }
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, InitialVisibility, ::testing::ValuesIn(kVisibilityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The real file access: only a regular file is a marker; anything else stays as it is.
TEST(UpdateMarker, OnlyAFreshRegularFileCountsAndIsUsedUp) {
  // The clock's count in the name keeps this run's folder apart from one that an earlier run left
  // behind.
  const auto dir =
      std::filesystem::path(::testing::TempDir()) /
      ("marker-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const auto marker = dir / "show-after-update";
  const auto target = dir / "elsewhere";
  const std::vector<std::string> hidden = kHidden;
  auto now = [] {
    // The system clock may tick finer than Clock::System, and such a time point doesn't convert by
    // itself, hence the cast.
    return std::chrono::time_point_cast<Clock::System::duration>(std::chrono::system_clock::now());
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    bool shown;
  };
  const Case cases[] = {
      {"regular_file", [&] { std::ofstream(marker).put('\0'); }, true},
      {"folder_with_a_file",
       [&] {
         std::filesystem::create_directories(marker);
         std::ofstream(marker / "inside") << "x";
       },
       false},
#ifndef _WIN32  // links need a privilege there
      {"link_to_a_fresh_file",
       [&] {
         std::ofstream(target) << "x";
         std::filesystem::create_symlink(target, marker);
       },
       false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    c.make();
    // symlink_status looks at the link itself, not at its target, so the link case is recorded as
    // a link. Taken before the starts, this is what an ignored marker is compared with afterwards.
    auto kind = std::filesystem::symlink_status(marker).type();
    // Two starts in a row: the first uses the marker up, so the second finds none and obeys
    // "--hidden". With a folder or a link both stay hidden.
    for (int start = 0; start < 2; ++start) {
      EXPECT_EQ(shown_at_start(dir, now(), hidden, real_marker_access()), c.shown && start == 0);
    }
    if (c.shown) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(marker)));
    } else {
      EXPECT_EQ(std::filesystem::symlink_status(marker).type(), kind);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ShowMainWindow, QueuesRestoreShowFocusAndGoesOnAfterFailures) {
  FakeApp app;
  // Steps that fail are still recorded as calls, and focus comes after them: one posted task does
  // the three steps and doesn't stop at a failure.
  app.main().failing = {"restore", "show"};
  show_main_window(app);
  EXPECT_TRUE(app.main().calls.empty()) << "window work waits for the main thread";
  EXPECT_EQ(app.run_posted(), 1);
  EXPECT_THAT(app.main().calls, ElementsAre("restore", "show", "focus"));
}

TEST(ShowMainWindow, DoesNothingWithoutAWindowOrALoop) {
  FakeApp app;
  app.windows.clear();
  show_main_window(app);
  // Without a window the task is still posted and finds nothing to act on; with the loop ended,
  // below, not even a task gets in.
  EXPECT_EQ(app.run_posted(), 1);

  FakeApp ended;
  ended.loop_ended = true;
  show_main_window(ended);
  EXPECT_EQ(ended.run_posted(), 0);
  EXPECT_TRUE(ended.main().calls.empty());
}

TEST(HideOnClose, VetoesTheCloseAndHides) {
  FakeApp app;
  app.main().visible = true;
  shell::WindowEvent close{shell::WindowEvent::Kind::close_requested};
  hide_on_close(app, app.main(), close);
  EXPECT_TRUE(close.veto_close);
  EXPECT_FALSE(app.main().visible);

  // A failed hide still keeps the window.
  app.main().failing = {"hide"};
  // A new event, since the first one already carries its veto and would pass without a second one.
  shell::WindowEvent again{shell::WindowEvent::Kind::close_requested};
  hide_on_close(app, app.main(), again);
  EXPECT_TRUE(again.veto_close);

  shell::WindowEvent other{shell::WindowEvent::Kind::other};
  // Drops the hides recorded above, so that an empty list proves that the other event touched
  // nothing.
  app.main().calls.clear();
  hide_on_close(app, app.main(), other);
  EXPECT_FALSE(other.veto_close);
  EXPECT_TRUE(app.main().calls.empty());
}

TEST(Lifecycle, SecondStartBringsTheWindowForwardWhateverItsArguments) {
  FakeApp app;
  on_second_start(app, {"/usr/bin/murra", "--hidden"}, "/tmp", std::nullopt);
  app.run_posted();
  EXPECT_THAT(app.main().calls, ElementsAre("restore", "show", "focus"));
}

// The desktop's token for the user's action is what lets a Wayland window come forward: each way
// of asking for the window hands on the token it was given, and none where it was given none.
TEST(Lifecycle, EachWayOfBringingTheWindowForwardHandsOnTheUsersToken) {
  FakeApp app;
  app.put_state(std::make_shared<PageInbox>());
  const Notes notes;
  // The path is kept as JSON text, hence the quotes inside the string.
  const shell::Notification with_path{"t", "b", {{"path", "\"/voicemail/1\""}}};
  on_second_start(app, {"/usr/bin/murra"}, "/tmp", "launch-token");
  on_second_start(app, {"/usr/bin/murra"}, "/tmp", std::nullopt);
  notification_activated(notes, {"default", std::nullopt, with_path, "click-token"},
                         note_window(app));
  // An activation without its notification has no path to open, but it still brings the window
  // forward with its token.
  notification_activated(notes, {"default", std::nullopt, std::nullopt, "plain-click-token"},
                         note_window(app));
  handle_tray_click(app, {shell::TrayEvent::Kind::click, shell::TrayEvent::Button::left,
                          shell::TrayEvent::ButtonState::up, "tray-token"});
  // The queued requests run here in the order they were made, so the tokens line up with them, the
  // missing one as nullopt in second place.
  app.run_posted();
  EXPECT_THAT(app.main().tokens, ElementsAre("launch-token", std::nullopt, "click-token",
                                             "plain-click-token", "tray-token"));
}

TEST(Lifecycle, SetupShowsThePlainStartAndKeepsTheHiddenOneHidden) {
  testing::AssembledServices services;
  // Keeps FakeApp's own arguments, which have to be a start without "--hidden" for the window to
  // show.
  FakeApp plain;
  services.put_into(plain);
  ASSERT_TRUE(setup(plain));
  plain.run_posted();
  EXPECT_TRUE(plain.main().visible);

  testing::AssembledServices hidden_services;
  FakeApp hidden;
  hidden_services.put_into(hidden);
  hidden.arguments = kHidden;
  ASSERT_TRUE(setup(hidden));
  hidden.run_posted();
  // Stricter than asking whether the window is visible: the hidden start must not make a single
  // window call.
  EXPECT_TRUE(hidden.main().calls.empty());
}

// A link reaches the page as its value and one event: at once for a second start, with the
// window brought forward by the start's token; at the first page load for a first start, which
// shows the window even when asked to start hidden.
TEST(Lifecycle, AStartsLinkReachesThePageAndShowsTheWindow) {
  const std::string event = "window.dispatchEvent(new Event('murra:link'))";
  testing::AssembledServices services;
  FakeApp app;
  services.put_into(app);
  // A hidden start comes first, so that the window seen further down was shown by the second
  // starts and not by setup.
  app.arguments = {"/usr/bin/murra", "--hidden"};
  ASSERT_TRUE(setup(app));
  app.run_posted();
  on_second_start(app, {"/usr/bin/murra", "tel:+49 30 1234"}, "/tmp", "link-token");
  on_second_start(app, {"/usr/bin/murra", "callto:+1-800-555-0199"}, "/tmp", std::nullopt);
  app.run_posted();
  EXPECT_TRUE(app.main().visible);
  EXPECT_THAT(app.main().tokens, ElementsAre("link-token", std::nullopt));
  // Both links fire their event, but the inbox holds one link: the second has replaced the first
  // by the time it is taken, and taking it empties the slot.
  EXPECT_THAT(app.main().scripts, ElementsAre(event, event));
  // The latest link only.
  EXPECT_EQ(services.inbox->take(PageEvent::link), R"({"kind":"call","number":"+18005550199"})");
  EXPECT_EQ(services.inbox->take(PageEvent::link), std::nullopt);
  // A refused link is a start without one: the window comes forward, and that is all.
  on_second_start(app, {"/usr/bin/murra", "tel:+49abc"}, "/tmp", std::nullopt);
  app.run_posted();
  EXPECT_EQ(app.main().scripts.size(), 2u);
  EXPECT_EQ(services.inbox->take(PageEvent::link), std::nullopt);

  testing::AssembledServices first_services;
  FakeApp first;
  first_services.put_into(first);
  first.arguments = {"/usr/bin/murra", "murra://open/voicemail/42"};
  ASSERT_TRUE(setup(first));
  first.run_posted();
  EXPECT_TRUE(first.main().visible);
  // Before the page has loaded no event is fired; the link waits for page_loaded. The second load
  // below adds no second event, so the first one ends the wait.
  EXPECT_TRUE(first.main().scripts.empty());
  shell::WindowEvent loaded{shell::WindowEvent::Kind::page_loaded};
  on_window_event(first, first.main(), loaded);
  on_window_event(first, first.main(), loaded);
  first.run_posted();
  EXPECT_THAT(first.main().scripts, ElementsAre(event));
  EXPECT_EQ(first_services.inbox->take(PageEvent::link),
            R"({"kind":"path","path":"/voicemail/42"})");

  // "--hidden" with a link: neither is followed, the start is a plain hidden one.
  testing::AssembledServices both_services;
  FakeApp both;
  both_services.put_into(both);
  both.arguments = {"/usr/bin/murra", "--hidden", "tel:+4930123"};
  ASSERT_TRUE(setup(both));
  both.run_posted();
  EXPECT_FALSE(both.main().visible);
  EXPECT_EQ(both_services.inbox->take(PageEvent::link), std::nullopt);
}

}  // namespace
}  // namespace murra
