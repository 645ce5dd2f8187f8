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
    root = std::filesystem::temp_directory_path() /
           ("murra-login-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    app.data_dir = root / "share" / "com.murraworks.desktop";
  }
  void TearDown() override {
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
    if (c.unreadable) menu.failing.insert("is_checked");
    set_login_start_from_menu(login, c.menu ? &menu : nullptr);
    EXPECT_THAT(login.calls, ElementsAre(c.call)) << c.name;
  }
  EXPECT_THAT(lines, ElementsAre());
}

TEST_F(OpeningAtLogin, AFailedSwitchFromTheMenuIsReportedAndTheMarkStays) {
  FakeLoginStart login;
  login.failing = {"turn_on", "turn_off"};
  FakeTrayMenu menu({shell::MenuEntry{
      shell::MenuEntry::Kind::check, "autostart", "Open at login", true, false, {}}});
  set_login_start_from_menu(login, &menu);
  EXPECT_FALSE(*menu.is_checked("autostart"));
  EXPECT_THAT(lines, ElementsAre("Couldn't change opening at login: access denied\n"));
}

}  // namespace
}  // namespace murra
