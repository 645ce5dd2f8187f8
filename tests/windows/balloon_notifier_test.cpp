#include "shell/win32/balloon_notifier.hpp"

#include <gtest/gtest.h>
#include <shellapi.h>

namespace murra::shell::win32 {
namespace {

// The event is in the low word and the icon's id in the high word. SendMessageW returns after the
// window has handled the message, so tests can check the result at once.
void click_balloon(HWND window) {
  SendMessageW(window, BalloonNotifier::kIconMessage, 0,
               MAKELPARAM(NIN_BALLOONUSERCLICK, BalloonNotifier::kIconId));
}

TEST(BalloonNotifier, AClickHandsBackTheLastShownBalloonWithItsExtraDataAndNoButtons) {
  auto notifier = BalloonNotifier::create("Murra");
  ASSERT_TRUE(notifier) << notifier.error().text;
  std::vector<Activation> clicks;
  (*notifier)->on_activated(
      [&](Activation activation) { clicks.push_back(std::move(activation)); });

  ASSERT_TRUE((*notifier)->show_now(Notification{"Ada", "Calling Sales", {}}));
  Notification note{"New message", "See the calendar", {{"path", "\"/calendar\""}}};
  auto shown = (*notifier)->show_now(note);
  ASSERT_TRUE(shown) << shown.error().text;
  click_balloon((*notifier)->window());

  ASSERT_EQ(clicks.size(), 1u);
  ASSERT_TRUE(clicks[0].notification);
  EXPECT_EQ(clicks[0].notification->title, "New message");
  EXPECT_EQ(clicks[0].notification->extra, note.extra);

  // A balloon has no buttons: a call's comes back as the click on a notification without them.
  Notification call{"Ann", "Calling Sales", {{"call", "\"c1\""}}, "call:c1", true};
  call.actions = {{"answer", "Answer", false}, {"decline", "Decline", true}};
  ASSERT_TRUE((*notifier)->show_now(call));
  click_balloon((*notifier)->window());
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[1].action, "default");
  ASSERT_TRUE(clicks[1].notification);
  EXPECT_EQ(clicks[1].notification->extra, call.extra);
  EXPECT_TRUE(clicks[1].notification->actions.empty());
  clicks.pop_back();

  // Other icon events and other icons' messages are not clicks.
  SendMessageW((*notifier)->window(), BalloonNotifier::kIconMessage, 0,
               MAKELPARAM(NIN_BALLOONTIMEOUT, BalloonNotifier::kIconId));
  SendMessageW((*notifier)->window(), BalloonNotifier::kIconMessage, 0,
               MAKELPARAM(NIN_BALLOONUSERCLICK, BalloonNotifier::kIconId + 1));
  EXPECT_EQ(clicks.size(), 1u);
}

TEST(BalloonNotifier, AWithdrawnCallsBalloonIsGoneAndAnotherGroupsStays) {
  auto notifier = BalloonNotifier::create("Murra");
  ASSERT_TRUE(notifier) << notifier.error().text;
  std::vector<std::string> clicked;
  (*notifier)->on_activated([&](Activation activation) {
    // An empty title stands for a click that came without a notification.
    clicked.push_back(activation.notification ? activation.notification->title : "");
  });
  // The fourth value is the group that withdraw compares with.
  Notification call{"Ada", "Calling Sales", {}, "call:1", true};
  ASSERT_TRUE((*notifier)->show_now(call));
  // Another call's end leaves this balloon as it is: a click still opens it.
  (*notifier)->withdraw("call:2");
  click_balloon((*notifier)->window());
  ASSERT_EQ(clicked, std::vector<std::string>{"Ada"});
  // Once its own ring ended, a late click where the balloon was is on no notification.
  (*notifier)->withdraw("call:1");
  click_balloon((*notifier)->window());
  // The click is still handed on, but without a notification, so the callback must cope with that.
  EXPECT_EQ(clicked, (std::vector<std::string>{"Ada", ""}));
  // A balloon shown after that is clicked as usual.
  ASSERT_TRUE((*notifier)->show_now(Notification{"Note", "", {}}));
  click_balloon((*notifier)->window());
  EXPECT_EQ(clicked, (std::vector<std::string>{"Ada", "", "Note"}));
}

TEST(BalloonNotifier, TextsLongerThanABalloonHoldAreCutAndStillShown) {
  auto notifier = BalloonNotifier::create("Murra");
  ASSERT_TRUE(notifier);
  // Windows has room for 63 characters of title and 255 of text, so both strings here are too
  // long.
  EXPECT_TRUE(
      (*notifier)->show_now(Notification{std::string(300, 'x'), std::string(1000, 'y'), {}}));
  // The shell takes an empty balloon text as a request to remove the balloon, so a notification
  // without a body is a case of its own.
  EXPECT_TRUE((*notifier)->show_now(Notification{"Title", "", {}}));
}

}  // namespace
}  // namespace murra::shell::win32
