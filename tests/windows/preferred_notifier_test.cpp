#include "shell/win32/preferred_notifier.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murra::shell::win32 {
namespace {

// Records what it shows under a name, and hands its click handler to the test.
struct Recorder final : Notifier {
  Recorder(std::string name, std::vector<std::string>& shown,
           std::function<void(Activation)>& handler)
      : name(std::move(name)), shown(shown), handler(handler) {}
  void show(const Notification& note, Failed) override {
    shown.push_back(name + ": " + note.title);
  }
  void withdraw(const std::string& group) override {
    shown.push_back(name + " withdraws " + group);
  }
  void on_activated(std::function<void(Activation)> h) override { handler = std::move(h); }
  std::string name;
  std::vector<std::string>& shown;
  std::function<void(Activation)>& handler;
};

TEST(PreferredNotifier, TheFallBackShowsNotesUntilThePreferredServiceCanBeMadeThenNoMore) {
  std::vector<std::string> shown;
  std::function<void(Activation)> toast_handler, balloon_handler;
  int attempts = 0;
  PreferredNotifier notifier(
      [&]() -> Result<std::unique_ptr<Notifier>> {
        if (++attempts < 3) return fail("no toasts for com.murraworks.desktop: 0x80070490");
        return std::make_unique<Recorder>("toast", shown, toast_handler);
      },
      std::make_unique<Recorder>("balloon", shown, balloon_handler));
  std::vector<std::string> clicks;
  notifier.on_activated([&](Activation a) { clicks.push_back(a.notification->title); });

  for (const char* title : {"one", "two", "three", "four"}) {
    notifier.show({.title = title, .body = "", .extra = {}},
                  [](const Error& error) { FAIL() << error.text; });
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"balloon: one", "toast: two", "toast: three",
                                             "toast: four"}));
  EXPECT_EQ(attempts, 3) << "made once at creation, once for the first note, then kept";
  // A call's notification may be a balloon from before the toasts came: both are asked.
  shown.clear();
  notifier.withdraw("call:1");
  EXPECT_EQ(shown,
            (std::vector<std::string>{"balloon withdraws call:1", "toast withdraws call:1"}));

  // A balloon shown before the toasts came may still be clicked, and so may the toasts.
  ASSERT_TRUE(balloon_handler && toast_handler);
  balloon_handler({.action = "default", .input = {}, .notification = Notification{"one", "", {}}});
  toast_handler({.action = "default", .input = {}, .notification = Notification{"two", "", {}}});
  EXPECT_EQ(clicks, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace murra::shell::win32
