#include "shell/xdg_dirs.hpp"

#include <gtest/gtest.h>

namespace murra::shell {
namespace {

TEST(XdgBaseDir, OnlyAnAbsoluteValueCountsElseTheDefaultUnderHome) {
  struct Case {
    const char* value;
    const char* home;
    const char* expected;  // null: no folder
  } cases[] = {
      {"/data/ann", "/home/ann", "/data/ann"},
      {"rel/data", "/home/ann", "/home/ann/.local/share"},
      {"./data", "/home/ann", "/home/ann/.local/share"},
      {"", "/home/ann", "/home/ann/.local/share"},
      {nullptr, "/home/ann", "/home/ann/.local/share"},
      {"/data/ann", nullptr, "/data/ann"},
      {nullptr, nullptr, nullptr},
      {"rel", "home/ann", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " / " +
                 (c.home ? c.home : "(unset)"));
    auto dir = xdg_base_dir(c.value, c.home, ".local/share");
    if (c.expected == nullptr) {
      EXPECT_FALSE(dir);
    } else {
      ASSERT_TRUE(dir) << dir.error().text;
      EXPECT_EQ(*dir, c.expected);
    }
  }
}

}  // namespace
}  // namespace murra::shell
