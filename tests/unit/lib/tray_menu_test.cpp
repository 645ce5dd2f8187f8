/*
 * Builds the tray against a fake app and then drives it through menu picks, clicks and openings,
 * comparing what reaches the window, the login entry, the ringer, the notifications and the
 * updates. The fixture puts the shared services into the app, and a test calls build before it
 * picks anything. Window calls and page events are posted, so they show up only after run_posted,
 * while login changes, the exit status and the record of an update pick are there as soon as pick
 * returns. Failures that are reported rather than returned are gathered in lines.
 */
#include "lib/tray_menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "fake_shell.hpp"
#include "fake_tray.hpp"
#include "lib/page_inbox.hpp"
#include "notify/notes.hpp"
#include "ringer/ringer_fakes.hpp"
#include "shell/report.hpp"
#include "update/updates.hpp"

namespace murra {
namespace {

using shell::TrayEvent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeApp;
using testing::FakeTrayMenu;
using ::testing::HasSubstr;

// The ids of a freshly built menu, where a separator reads "-". Entries inside the test submenu
// are not among them, so a development build adds two ids, not seven.
std::vector<std::string> expected_ids() {
  std::vector<std::string> ids{"open", "autostart", "-", "quit"};
  if (build::kDevBuild) ids.insert(ids.end(), {"-", "test"});
  return ids;
}

// Member order matters here, because members are destroyed in reverse: app and the services in it
// go before scoped_ringer, which needs the Ringer's other owners gone when it joins the thread.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_report_sink([this](std::string_view line) { lines.emplace_back(line); });
    app.put_state(holder);
    app.put_state(updates);
    app.put_state(notes);
    app.put_state(inbox);
    app.put_state(ringer);
  }
  // The sink captures this, so it has to be taken out before the fixture is destroyed; a later
  // report would otherwise write into a dead vector.
  void TearDown() override { set_report_sink({}); }

  void build() { ASSERT_TRUE(build_tray(app).has_value()); }
  bool autostart_checked() { return *app.tray_menu->is_checked("autostart"); }

  // First, so that it goes last: its thread has ended before the test ends.
  testing::ScopedRinger scoped_ringer;
  // A second owner of the Ringer, and put_state hands the app a share too. If one of them outlived
  // scoped_ringer, its reset would leave the Ringer alive while the destructor already waits for
  // the thread to end.
  std::shared_ptr<Ringer> ringer = scoped_ringer.shared();

  FakeApp app;
  std::shared_ptr<TrayMenuHolder> holder = std::make_shared<TrayMenuHolder>();
  // Each install that was asked for, as its version and whether the app should start again
  // afterwards.
  std::vector<std::pair<std::string, bool>> installs;
  // The install step only records its arguments, so no test installs anything. The restart hooks
  // are the real menu functions, which is why an update that becomes ready also changes the fake
  // tray menu.
  std::shared_ptr<Updates> updates = std::make_shared<Updates>(
      UpdateSource{.check = {},
                   .download = {},
                   .install = [this](shell::Installer&, const update::FoundUpdate& found,
                                     std::span<const std::uint8_t>) -> Result<void> {
                     installs.emplace_back(found.version, found.relaunch);
                     return {};
                   }},
      UpdatesOptions{.running_version = "0.1.7",
                     .show_after_update_marker = "show-after-update",
                     .offer_restart = add_restart_item,
                     .withdraw_restart = remove_restart_item,
                     .update_ready = {}});
  std::shared_ptr<Notes> notes = std::make_shared<Notes>(scoped_ringer.ringing());
  std::shared_ptr<PageInbox> inbox = std::make_shared<PageInbox>();
  std::vector<std::string> lines;
};

// Whether login start is on, and whether it can be read, decide only the first check mark.
TEST_F(TrayTest, BuildsMenuThenImageThenIconWithTheLoginStateAsTheMark) {
  struct Case {
    bool on;
    bool unreadable;
    bool checked;
  };
  // The last case has login start on but unreadable, and expects no mark: a failed read counts as
  // off and does not stop the tray from being built.
  for (auto c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
    FakeApp fresh;
    auto fresh_holder = std::make_shared<TrayMenuHolder>();
    fresh.put_state(fresh_holder);
    fresh.login.on = c.on;
    if (c.unreadable) fresh.login.failing.insert("is_on");
    ASSERT_TRUE(build_tray(fresh).has_value());
    EXPECT_THAT(fresh.tray_calls, ElementsAre("menu", "image", "icon"));
    EXPECT_THAT(fresh.login.calls, ElementsAre("is_on"));
    EXPECT_THAT(fresh.tray_menu->ids(), ElementsAreArray(expected_ids()));
    EXPECT_EQ(*fresh.tray_menu->is_checked("autostart"), c.checked);
    // The holder must share the very menu the icon shows, since the restart item is later added
    // and removed through the holder.
    EXPECT_EQ(fresh_holder->menu, fresh.tray_menu);
    const auto& icon = *fresh.tray_icon;
    EXPECT_EQ(icon.id, "main");
    EXPECT_EQ(icon.tooltip, "Murra");
    EXPECT_FALSE(icon.menu_on_left_click);
    EXPECT_EQ(icon.menu, fresh.tray_menu);
    // The built-in image, as its PNG header gives it.
    EXPECT_EQ(icon.image.width, 32);
    EXPECT_EQ(icon.image.height, 32);
  }
  // Stays empty even though one case could not read the login state: that failure is passed over
  // without a report.
  EXPECT_THAT(lines, ElementsAre());
}

// The entry changes behind the menu's back (the desktop's autostart settings); each opening shows
// it as it is then.
TEST_F(TrayTest, EachOpeningOfTheMenuShowsTheEntrysStateAsItIsThen) {
  build();
  ASSERT_FALSE(autostart_checked());
  // Checked with an assert because the next lines call the handler directly, which needs one to be
  // set.
  ASSERT_TRUE(app.tray_icon->on_menu_opening);
  app.login.on = true;
  app.tray_icon->on_menu_opening(app);
  EXPECT_TRUE(autostart_checked());
  app.login.on = false;
  app.tray_icon->on_menu_opening(app);
  EXPECT_FALSE(autostart_checked());
  EXPECT_THAT(lines, ElementsAre());
}

TEST_F(TrayTest, EntriesHaveTheirLabelsKindsAndTheTestSubmenuOnlyWhenAsked) {
  auto product = tray_menu_entries(true, false);
  // An assert, so that a shorter list ends the test before the indexing below reads past its end.
  ASSERT_EQ(product.size(), 4u);
  EXPECT_EQ(product[0].label, "Open Murra");
  EXPECT_EQ(product[0].kind, shell::MenuEntry::Kind::plain);
  EXPECT_EQ(product[1].label, "Open at login");
  EXPECT_EQ(product[1].kind, shell::MenuEntry::Kind::check);
  EXPECT_TRUE(product[1].checked);
  EXPECT_EQ(product[2].kind, shell::MenuEntry::Kind::separator);
  EXPECT_EQ(product[3].label, "Quit Murra");
  for (const auto& entry : product) EXPECT_TRUE(entry.enabled);

  auto dev = tray_menu_entries(false, true);
  ASSERT_EQ(dev.size(), 6u);
  EXPECT_EQ(dev[4].kind, shell::MenuEntry::Kind::separator);
  EXPECT_EQ(dev[5].kind, shell::MenuEntry::Kind::submenu);
  EXPECT_EQ(dev[5].label, "Test");
  std::vector<std::pair<std::string, std::string>> children;
  for (const auto& child : dev[5].children) children.emplace_back(child.id, child.label);
  EXPECT_THAT(
      children,
      ElementsAre(std::pair<std::string, std::string>{"test-call", "Test incoming call"},
                  std::pair<std::string, std::string>{"stop-test-call", "Stop test call"},
                  std::pair<std::string, std::string>{"test-note", "Test notification"},
                  std::pair<std::string, std::string>{"open-test-note", "Open test notification"},
                  std::pair<std::string, std::string>{"test-update", "Test update ready"}));
}

TEST_F(TrayTest, TheFirstPartThatCannotBeMadeEndsTheStep) {
  struct Case {
    const char* failing;
    std::vector<std::string> calls;
    bool menu_stored;
    const char* text;
  };
  // The parts are made in the order menu, image, icon, and the fake records an attempt even when
  // it fails, so calls ends with the failing part. The menu is stored before the image is loaded,
  // so a failure at the image or the icon leaves it in the holder.
  const Case cases[] = {
      {"menu", {"menu"}, false, "Couldn't make the tray's menu: menu failed"},
      {"image", {"menu", "image"}, true, "Couldn't load the tray image: image failed"},
      {"icon", {"menu", "image", "icon"}, true, "Couldn't make the tray icon: icon failed"},
  };
  for (const auto& c : cases) {
    FakeApp fresh;
    auto fresh_holder = std::make_shared<TrayMenuHolder>();
    fresh.put_state(fresh_holder);
    fresh.tray_failing.insert(c.failing);
    auto built = build_tray(fresh);
    ASSERT_FALSE(built.has_value()) << c.failing;
    EXPECT_EQ(built.error().text, c.text);
    EXPECT_EQ(fresh.tray_calls, c.calls) << c.failing;
    EXPECT_EQ(fresh_holder->menu != nullptr, c.menu_stored) << c.failing;
    EXPECT_FALSE(fresh.tray_icon.has_value());
  }
}

TEST_F(TrayTest, OnlyALeftClickOnReleaseBringsTheWindowForward) {
  using K = TrayEvent::Kind;
  using B = TrayEvent::Button;
  using S = TrayEvent::ButtonState;
  struct Case {
    TrayEvent event;
    bool shown;
  };
  // Only the first row has click, left and up together. The next three click rows change just the
  // state or the button, and the double click changes just the kind, so each condition is shown to
  // count by itself.
  const Case cases[] = {
      {{K::click, B::left, S::up}, true},         {{K::click, B::left, S::down}, false},
      {{K::click, B::right, S::up}, false},       {{K::click, B::middle, S::up}, false},
      {{K::double_click, B::left, S::up}, false}, {{K::enter, B::none, S::none}, false},
      {{K::move, B::none, S::none}, false},       {{K::leave, B::none, S::none}, false},
  };
  build();
  for (const auto& c : cases) {
    // The window's calls add up over the cases, so without this a case that expects none would see
    // those of an earlier one.
    app.main().calls.clear();
    app.tray_icon->on_click(app, c.event);
    app.run_posted();
    if (c.shown) {
      EXPECT_THAT(app.main().calls, ElementsAre("restore", "show", "focus"));
    } else {
      EXPECT_THAT(app.main().calls, ElementsAre());
    }
  }
}

TEST_F(TrayTest, OpenBringsTheWindowForwardAndUnknownIdsDoNothing) {
  build();
  app.pick("open");
  app.run_posted();
  EXPECT_THAT(app.main().calls, ElementsAre("restore", "show", "focus"));
  app.main().calls.clear();
  // Ids must match exactly: a capital letter or a trailing space is enough to miss "open". The
  // submenu's own id, "test", does nothing either.
  for (const char* id : {"Open", "open ", "", "separator", "test"}) app.pick(id);
  EXPECT_EQ(app.run_posted(), 0);
  EXPECT_FALSE(app.exit_status.has_value());
  // The one read comes from build_tray, so none of these picks touched the login entry.
  EXPECT_THAT(app.login.calls, ElementsAre("is_on"));
}

TEST_F(TrayTest, OpenAtLoginFollowsTheFlippedMarkAndShowsTheEntryWhenSwitchingFails) {
  build();
  ASSERT_FALSE(autostart_checked());
  app.pick("autostart");
  EXPECT_TRUE(autostart_checked());
  EXPECT_TRUE(app.login.on);
  app.pick("autostart");
  EXPECT_FALSE(autostart_checked());
  EXPECT_FALSE(app.login.on);
  // The first is_on comes from building the tray. Each pick then switches the entry and reads it
  // back, so the mark shows what the entry really says: turn_on and is_on for the first pick,
  // turn_off and is_on for the second.
  EXPECT_THAT(app.login.calls, ElementsAre("is_on", "turn_on", "is_on", "turn_off", "is_on"));

  // The entry is off, so the pick tries to turn it on and fails. The mark has to end unchecked, as
  // the entry still is, and not stay at the state the pick asked for.
  app.login.failing.insert("turn_on");
  app.pick("autostart");
  EXPECT_FALSE(autostart_checked());
  EXPECT_FALSE(app.login.on);
  EXPECT_THAT(lines, ElementsAre("Couldn't change opening at login: access denied\n"));
}

TEST_F(TrayTest, RestartToUpdateRecordsThePickThenShowsThenFiresTheEvent) {
  build();
  // The second pick finds the update already asked for and must still bring the window forward and
  // fire the event again.
  for (int pick = 0; pick < 2; ++pick) {
    app.main().calls.clear();
    app.pick("update");
    // Recorded before anything reaches the main thread.
    EXPECT_TRUE(updates->status(app.clock()).asked);
    app.run_posted();
    EXPECT_THAT(app.main().calls, ElementsAre("restore", "show", "focus", "evaluate_script"));
  }
  // Only calls is cleared between picks, so scripts holds the events of both.
  EXPECT_THAT(app.main().scripts, ElementsAre("window.dispatchEvent(new Event('murra:update'))",
                                              "window.dispatchEvent(new Event('murra:update'))"));
}

TEST_F(TrayTest, QuitPlansTheInstallWithoutRelaunchAndExitsWithZero) {
  build();
  update::FoundUpdate found;
  found.version = "0.2.0";
  updates->hold_update(app, HeldUpdate{std::pair{found, std::vector<std::uint8_t>{1}}, "0.2.0"});
  // The fake only notes the exit status, so the test itself makes the install_at_exit call that
  // follows. The false in the recorded pair is the relaunch flag: someone who quits does not get
  // the app back.
  app.pick("quit");
  EXPECT_EQ(app.exit_status, std::optional(0));
  updates->install_at_exit(app);
  EXPECT_THAT(installs, ElementsAre(std::pair<std::string, bool>{"0.2.0", false}));
}

TEST_F(TrayTest, QuitWithNothingHeldStillExits) {
  build();
  app.pick("quit");
  EXPECT_EQ(app.exit_status, std::optional(0));
  // With no update held, the exit step must not reach the install function at all.
  updates->install_at_exit(app);
  EXPECT_TRUE(installs.empty());
}

TEST_F(TrayTest, TheRestartItemIsAddedOnceBeforeTheFirstSeparator) {
  auto menu = std::make_shared<FakeTrayMenu>(std::vector<shell::MenuEntry>{
      testing::plain_item("open", "Open Murra"), testing::plain_item("autostart", "Open at login"),
      testing::separator_item(), testing::plain_item("quit", "Quit Murra")});
  holder->menu = menu;
  add_restart_item(app);
  // The second call finds the item already there and changes nothing; otherwise "update" would
  // appear twice below.
  add_restart_item(app);
  EXPECT_THAT(menu->ids(), ElementsAre("open", "autostart", "update", "-", "quit"));
  EXPECT_EQ(menu->entries[2].label, "Restart to update");
  EXPECT_EQ(menu->entries[2].kind, shell::MenuEntry::Kind::plain);
  remove_restart_item(app);
  EXPECT_THAT(menu->ids(), ElementsAre("open", "autostart", "-", "quit"));

  // With no separator to go in front of, the item is added at the end.
  FakeTrayMenu flat({testing::plain_item("open", "Open Murra")});
  // The menu lives on the stack, so the deleter does nothing; an ordinary shared_ptr would delete
  // it when the holder lets go.
  holder->menu = std::shared_ptr<FakeTrayMenu>(&flat, [](auto*) {});
  add_restart_item(app);
  EXPECT_THAT(flat.ids(), ElementsAre("open", "update"));

  // A failed insert is reported and leaves the menu as it was; add_restart_item has no result to
  // return it in.
  FakeTrayMenu broken({testing::separator_item()});
  broken.failing = {"insert"};
  holder->menu = std::shared_ptr<FakeTrayMenu>(&broken, [](auto*) {});
  add_restart_item(app);
  EXPECT_THAT(broken.ids(), ElementsAre("-"));
  EXPECT_THAT(lines, ElementsAre("Couldn't change the tray's menu: cannot insert into the menu\n"));

  // This also drops the holder's pointer to a stack menu before that menu goes out of scope.
  holder->menu.reset();
  add_restart_item(app);  // no tray menu: nothing to do
}

TEST_F(TrayTest, TestItemsActInDevelopmentBuildsOnly) {
  build();
  app.pick("test-call");
  // The picks are made in both kinds of build. In a product build the ids are unknown, so nothing
  // rings and the later picks leave no trace.
  EXPECT_EQ(ringer->is_ringing(), build::kDevBuild);
  app.pick("stop-test-call");
  EXPECT_FALSE(ringer->is_ringing());
  app.pick("test-note");
  app.pick("open-test-note");
  app.pick("test-update");
  app.run_posted();
  if constexpr (build::kDevBuild) {
    // Only test-call and test-note show a notification. open-test-note skips that step and opens
    // the path directly, which is where the inbox value and the one script below come from.
    ASSERT_EQ(app.notifications.shown.size(), 2u);
    EXPECT_EQ(app.notifications.shown[0].title, "Murra test");
    EXPECT_EQ(app.notifications.shown[0].body, "Calling Test line");
    EXPECT_EQ(app.notifications.shown[1].title, "Test notification");
    EXPECT_EQ(app.notifications.shown[1].extra.at("path"), "\"/calendar\"");
    EXPECT_EQ(inbox->take(PageEvent::opened), std::optional<std::string>("\"/calendar\""));
    EXPECT_THAT(app.main().scripts, ElementsAre("window.dispatchEvent(new Event('murra:opened'))"));
    // test-update makes a version ready without asking for the restart: the restart item appears
    // in the menu, but no update event is among the scripts above.
    EXPECT_EQ(updates->ready_version(), std::optional<std::string>("0.1.8"));
    EXPECT_THAT(app.tray_menu->ids(),
                ElementsAre("open", "autostart", "update", "-", "quit", "-", "test"));
  } else {
    EXPECT_TRUE(app.notifications.shown.empty());
    EXPECT_FALSE(inbox->take(PageEvent::opened).has_value());
    EXPECT_FALSE(updates->ready_version().has_value());
    EXPECT_THAT(app.tray_menu->ids(), ElementsAreArray(expected_ids()));
  }
}

}  // namespace
}  // namespace murra
