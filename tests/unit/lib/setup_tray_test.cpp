#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "assembled_services.hpp"
#include "fake_shell.hpp"
#include "lib/lifecycle.hpp"

namespace murra {
namespace {

using ::testing::ElementsAre;

// The tray comes before the first-start login step and the window; a tray that cannot be made
// stops setup before either.
TEST(SetupTray, BuildsTheTrayThenAppliesTheFirstLoginStartAndStopsOnATrayFailure) {
  testing::AssembledServices services;
  testing::FakeApp app;
  services.put_into(app);
  app.tray_failing.insert("icon");
  auto done = setup(app);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text, "Couldn't make the tray icon: icon failed");
  app.run_posted();
  EXPECT_TRUE(app.main().calls.empty());
  EXPECT_THAT(app.login.calls, ElementsAre("is_on"));

  testing::AssembledServices working_services;
  testing::FakeApp working;
  working_services.put_into(working);
  ASSERT_TRUE(setup(working).has_value());
  EXPECT_THAT(working.tray_calls, ElementsAre("menu", "image", "icon"));
  // No data folder in this fake: the first-start step reads nothing and turns nothing on.
  EXPECT_THAT(working.login.calls, ElementsAre("is_on", "is_on"));
}

// The menu is made before the first start turns opening at login on, and still shows it on.
TEST(SetupTray, TheFirstStartsLoginStartShowsOnTheMarkAtOnce) {
  auto root =
      std::filesystem::temp_directory_path() / ("murra-setup-tray-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  testing::AssembledServices services;
  testing::FakeApp app;
  services.put_into(app);
  app.data_dir = root / "com.murraworks.desktop";
  ASSERT_TRUE(setup(app).has_value());
  EXPECT_THAT(app.login.calls, ElementsAre("is_on", "turn_on", "is_on"));
  EXPECT_TRUE(*app.tray_menu->is_checked("autostart"));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace murra
