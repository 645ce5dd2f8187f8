/*
 * Checks how opening at login is switched on once at the first start and afterwards follows the
 * tray's menu. A marker file in the data folder records that the first choice was made, so the
 * tests run several starts in a row against a temporary folder. The menu tests use an in-memory
 * menu and login entry, make single calls fail, and compare the calls, the mark and the reported
 * lines. The fixture catches reports in `lines`, so an empty list shows that a case stayed silent.
 */
#include "lib/opening_at_login.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_shell.hpp"
#include "shell/report.hpp"

namespace murra {
namespace {

using ::testing::ElementsAre;
using testing::FakeApp;
using testing::FakeLoginStart;
using testing::FakeTrayMenu;

class OpeningAtLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    set_report_sink([this](std::string_view line) { lines.emplace_back(line); });
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    root = std::filesystem::temp_directory_path() /
           ("murra-login-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    // Only `root` exists so far; the code under test has to create the folders below it.
    app.data_dir = root / "share" / "com.murraworks.desktop";
  }
  void TearDown() override {
    // The sink refers to this fixture's `lines`, so it must be taken out before the fixture is
    // destroyed.
    set_report_sink({});
    std::filesystem::remove_all(root);
  }
  std::filesystem::path marker() const { return app.data_dir / "autostart-chosen"; }

  FakeApp app;
  std::filesystem::path root;
  std::vector<std::string> lines;
};

TEST_F(OpeningAtLogin, FirstStartTurnsOnAndLeavesAnEmptyMarkerOnce) {
  apply_first_login_start(app);
  EXPECT_TRUE(app.login.on);
  ASSERT_TRUE(std::filesystem::is_regular_file(marker()));
  EXPECT_EQ(std::filesystem::file_size(marker()), 0u);
  // The user turned it off; later starts leave that alone.
  app.login.on = false;
  apply_first_login_start(app);
  EXPECT_FALSE(app.login.on);
  EXPECT_THAT(app.login.calls, ElementsAre("turn_on"));
  // A deleted marker makes the next start choose again.
  std::filesystem::remove(marker());
  apply_first_login_start(app);
  EXPECT_TRUE(app.login.on);
  EXPECT_THAT(lines, ElementsAre());
}

// No marker is written when switching on fails, so each later start tries and reports again until
// one succeeds.
TEST_F(OpeningAtLogin, AFailedTurnOnIsReportedAndTriedAgainNextStart) {
  app.login.failing.insert("turn_on");
  apply_first_login_start(app);
  apply_first_login_start(app);
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_THAT(app.login.calls, ElementsAre("turn_on", "turn_on"));
  EXPECT_THAT(lines, ElementsAre("Couldn't turn on opening at login: access denied\n",
                                 "Couldn't turn on opening at login: access denied\n"));
  app.login.failing.clear();
  apply_first_login_start(app);
  EXPECT_TRUE(std::filesystem::exists(marker()));
}

TEST_F(OpeningAtLogin, NoDataFolderSkipsTheStepAndAnUncreatableOneWritesNoMarker) {
  // This application gets no data folder. Without a place for the marker the step is skipped
  // completely, as it would otherwise repeat at each start.
  FakeApp no_folder;
  apply_first_login_start(no_folder);
  EXPECT_THAT(no_folder.login.calls, ElementsAre());

  // A file where a parent folder should be.
  std::ofstream(root / "share");
  apply_first_login_start(app);
  EXPECT_THAT(app.login.calls, ElementsAre("turn_on"));
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_THAT(lines, ElementsAre());
}

TEST_F(OpeningAtLogin, MenuMarkDecidesAndAnUnreadableMarkTurnsOff) {
  struct Case {
    const char* name;
    bool menu;
    bool checked;
    bool unreadable;
    const char* call;
  };
  // A mark that can't be read counts as unchecked, even though the item in that row is checked,
  // and so does a missing menu.
  const Case cases[] = {
      {"checked", true, true, false, "turn_on"},
      {"unchecked", true, false, false, "turn_off"},
      {"unreadable", true, true, true, "turn_off"},
      {"no_menu", false, false, false, "turn_off"},
  };
  for (const auto& c : cases) {
    FakeLoginStart login;
    FakeTrayMenu menu({shell::MenuEntry{
        shell::MenuEntry::Kind::check, "autostart", "Open at login", true, c.checked, {}}});
    // Fails reading the mark alone; writing it still works, so the update of the mark afterwards
    // reports nothing.
    if (c.unreadable) menu.failing.insert("is_checked");
    set_login_start_from_menu(login, c.menu ? &menu : nullptr);
    // With a menu, the entry is read back for its mark.
    if (c.menu) {
      EXPECT_THAT(login.calls, ElementsAre(c.call, "is_on")) << c.name;
    } else {
      EXPECT_THAT(login.calls, ElementsAre(c.call)) << c.name;
    }
  }
  EXPECT_THAT(lines, ElementsAre());
}

// A menu whose one entry is the check item with the id "autostart", which the code under test
// looks for.
FakeTrayMenu login_menu(bool checked) {
  return FakeTrayMenu({shell::MenuEntry{
      shell::MenuEntry::Kind::check, "autostart", "Open at login", true, checked, {}}});
}

// The user's click flipped the mark; the switch failed, so the mark goes back to the entry's state.
TEST_F(OpeningAtLogin, AFailedSwitchIsReportedAndTheMarkShowsTheEntryAsItIs) {
  // Covers both directions. With the entry off, the click has set the mark, `turn_on` fails,
  // `is_on` answers false and the mark is cleared again. With the entry on, the same happens
  // through `turn_off` and the mark returns.
  for (bool was_on : {false, true}) {
    lines.clear();
    FakeLoginStart login;
    login.on = was_on;
    login.failing = {"turn_on", "turn_off"};
    auto menu = login_menu(!was_on);
    set_login_start_from_menu(login, &menu);
    EXPECT_EQ(*menu.is_checked("autostart"), was_on);
    EXPECT_THAT(lines, ElementsAre("Couldn't change opening at login: access denied\n"));
  }
}

TEST_F(OpeningAtLogin, TheMarkShowsTheEntrysStateAndAnUnreadableOneAsOff) {
  struct Case {
    bool on;
    bool unreadable;
    bool mark_before;
    bool mark_after;
  };
  // In the last row the entry is on but can't be read, so a set mark is cleared. That failure
  // isn't reported, which the empty `lines` below confirms.
  for (auto c : {Case{true, false, false, true}, Case{false, false, true, false},
                 Case{true, true, true, false}}) {
    FakeLoginStart login;
    login.on = c.on;
    if (c.unreadable) login.failing.insert("is_on");
    auto menu = login_menu(c.mark_before);
    show_login_start_state(login, menu);
    EXPECT_EQ(*menu.is_checked("autostart"), c.mark_after) << c.on << c.unreadable;
  }
  EXPECT_THAT(lines, ElementsAre());

  FakeLoginStart login;
  login.on = true;
  auto menu = login_menu(false);
  // The state can be read but the mark can't be written, and this failure, unlike an unreadable
  // entry, is reported.
  menu.failing.insert("set_checked");
  show_login_start_state(login, menu);
  EXPECT_THAT(lines, ElementsAre("Couldn't change the tray's menu: cannot set the mark\n"));
}

}  // namespace
}  // namespace murra
