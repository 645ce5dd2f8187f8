#include "shell/win32/toast_activator.hpp"

// windows.h comes first: the other Win32 headers rely on it.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "notify/notes.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/toast_com.hpp"

namespace murra::shell::win32 {
namespace {

using toast::INotificationActivationCallback;

TEST(ToastLaunch, CarriesTheExtraDataBackAndNothingFromArgumentsThatAreNotOurs) {
  // Values in extra are JSON text, so the quotes belong to the value and must survive the round
  // trip.
  Notification note{.title = "t", .body = "b", .extra = {{"path", "\"/voicemail/42\""}}};
  auto back = activation_from_launch(toast_launch(note));
  ASSERT_TRUE(back.notification);
  EXPECT_EQ(back.notification->extra, note.extra);
  // A toast without extra data carries an empty object back.
  back =
      activation_from_launch(toast_launch({.title = "Ann", .body = "Calling Sales", .extra = {}}));
  ASSERT_TRUE(back.notification);
  EXPECT_TRUE(back.notification->extra.empty());
  for (const char* foreign : {"", "action=reply", "[\"/a\"]", "\"/a\"", "{\"path\":"}) {
    EXPECT_FALSE(activation_from_launch(foreign).notification) << foreign;
  }
}

// The system's side of a click: it creates the registered class and calls Activate.
class ToastActivatorCom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    auto registered = ToastActivator::register_class(toast_activator_clsid());
    ASSERT_TRUE(registered) << registered.error().text;
    activator = std::move(*registered);
  }
  void TearDown() override {
    // The activator goes first, while COM is still initialized to withdraw the class.
    activator.reset();
    CoUninitialize();
  }

  void register_with(std::shared_ptr<ToastActionValues> values) {
    activator.reset();
    auto registered = ToastActivator::register_class(toast_activator_clsid(), std::move(values));
    ASSERT_TRUE(registered) << registered.error().text;
    activator = std::move(*registered);
  }

  // Returns the creation error if the class cannot be reached, which is how the last test sees
  // that it is gone.
  static HRESULT click(const std::wstring& launch) {
    ComPtr<INotificationActivationCallback> callback;
    HRESULT made =
        CoCreateInstance(toast_activator_clsid(), nullptr, CLSCTX_LOCAL_SERVER,
                         toast::kIidActivationCallback, reinterpret_cast<void**>(&callback.raw));
    if (FAILED(made)) return made;
    return callback->Activate(L"com.murraworks.desktop", launch.c_str(), nullptr, 0);
  }

  std::unique_ptr<ToastActivator> activator;
};

TEST_F(ToastActivatorCom, AClickFromTheCentreOpensTheNotesPathOnceAndAForgedOneNothing) {
  std::vector<std::string> opened;
  int forward = 0;
  NoteWindow window{.bring_forward = [&](std::optional<std::string>) { ++forward; },
                    .request_attention = [] {},
                    .deliver_opened =
                        [&](std::string path, std::optional<std::string>) {
                          ++forward;
                          opened.push_back(path);
                        },
                    .deliver_call_action = [](CallAction, std::optional<std::string>) {}};
  activator->on_activated(
      [&](Activation activation) { notification_activated(Notes{}, activation, window); });

  Notification note{.title = "t", .body = "b", .extra = {{"path", "\"/voicemail/42\""}}};
  ASSERT_EQ(click(widen(toast_launch(note))), S_OK);
  EXPECT_EQ(opened, std::vector<std::string>{"/voicemail/42"});
  EXPECT_EQ(forward, 1);

  // Anyone may call the class: a path that no note of ours could carry is checked again.
  for (const wchar_t* forged :
       {L"{\"path\":\"//elsewhere.example\"}", L"{\"path\":\"/a\\\\b\"}", L"{\"path\":42}", L"x"}) {
    ASSERT_EQ(click(forged), S_OK);
  }
  EXPECT_EQ(forward, 5);
  EXPECT_EQ(opened.size(), 1u);
}

// Keeps what the call's flow shows, as the toast notifier would get it.
class ShownNotifier final : public Notifier {
 public:
  void show(const Notification& notification, Failed) override { shown.push_back(notification); }
  void withdraw(const std::string&) override {}
  void on_activated(std::function<void(Activation)>) override {}
  std::vector<Notification> shown;
};

TEST_F(ToastActivatorCom, AButtonActsOnlyWithAValueOfThisRunOnceAndOnACallThatStillRings) {
  auto values = std::make_shared<ToastActionValues>();
  register_with(values);
  std::set<std::string, std::less<>> ringing;
  std::vector<std::string> stopped;
  Notes notes(CallRinging{
      .ring = [&](std::string_view id, const std::optional<CallRing>&) { ringing.emplace(id); },
      .stop =
          [&](std::string_view id) {
            stopped.emplace_back(id);
            ringing.erase(ringing.find(id));
          },
      .rings = [&](std::string_view id) { return ringing.contains(id); }});
  int forward = 0;
  std::vector<std::string> actions;
  NoteWindow window{.bring_forward = [&](std::optional<std::string>) { ++forward; },
                    .request_attention = [] {},
                    .deliver_opened = [&](std::string, std::optional<std::string>) { ++forward; },
                    .deliver_call_action =
                        [&](CallAction action, std::optional<std::string>) {
                          actions.push_back(action.call_id + " " + action.action);
                        }};
  activator->on_activated(
      [&](Activation activation) { notification_activated(notes, activation, window); });
  // The call's toast as the notifier would show it, with the values it would carry.
  ShownNotifier toasts;
  auto ring = [&](const char* id) {
    handle_incoming_call(notes, toasts, IncomingCall{.id = id, .caller = "Ann", .line = "Sales"},
                         window);
    return values->issue(toasts.shown.back());
  };

  // Decline: the ring stops and the page hears it, and the window stays as it is.
  auto c1 = ring("c1");
  ASSERT_EQ(c1.size(), 2u);
  ASSERT_EQ(click(widen(c1[1])), S_OK);
  EXPECT_EQ(actions, std::vector<std::string>{"c1 decline"});
  EXPECT_EQ(stopped, std::vector<std::string>{"c1"});
  EXPECT_EQ(forward, 0);

  // Once more, or its Answer now that the call rings no more: only the window comes forward.
  ASSERT_EQ(click(widen(c1[1])), S_OK);
  ASSERT_EQ(click(widen(c1[0])), S_OK);
  EXPECT_EQ(forward, 2);
  // Values that no toast of this run carries, while a call rings: an earlier run's, or forged,
  // also with the key of the other button.
  auto c2 = ring("c2");
  std::string c2_value = c2[1].substr(c2[1].rfind(':') + 1);
  for (const std::string& forged :
       {"action:decline:" + std::string(32, 'a'), "action:answer:" + c2_value,
        std::string("action:decline:"), std::string("action:decline")}) {
    ASSERT_EQ(click(widen(forged)), S_OK);
  }
  EXPECT_EQ(forward, 6);
  EXPECT_EQ(actions.size(), 1u);
  EXPECT_EQ(stopped.size(), 1u);
  EXPECT_TRUE(notes.rings("c2"));

  // Answer with its own value: handed to the page (the application brings the window forward).
  ASSERT_EQ(click(widen(c2[0])), S_OK);
  EXPECT_EQ(actions, (std::vector<std::string>{"c1 decline", "c2 answer"}));
  EXPECT_EQ(stopped, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(forward, 6);

  // Without the notifier's values, no button counts.
  register_with(nullptr);
  activator->on_activated(
      [&](Activation activation) { notification_activated(notes, activation, window); });
  auto c3 = ring("c3");
  ASSERT_EQ(click(widen(c3[1])), S_OK);
  EXPECT_EQ(actions.size(), 2u);
  EXPECT_EQ(forward, 7);
  EXPECT_TRUE(notes.rings("c3"));
}

TEST_F(ToastActivatorCom, AClickBeforeTheHandlerWaitsForItAndNoneComesOnceTheClassIsGone) {
  // No handler is set yet, so the activation has to be kept; on_activated delivers it before it
  // returns.
  ASSERT_EQ(click(L"{\"path\":\"/first\"}"), S_OK);
  std::vector<std::string> paths;
  activator->on_activated([&](Activation activation) {
    paths.push_back(activation.notification ? activation.notification->extra["path"] : "none");
  });
  EXPECT_EQ(paths, std::vector<std::string>{"\"/first\""});
  ASSERT_EQ(click(L"{\"path\":\"/second\"}"), S_OK);
  EXPECT_EQ(paths, (std::vector<std::string>{"\"/first\"", "\"/second\""}));

  // TearDown resets the pointer again, which does nothing on null.
  activator.reset();
  EXPECT_TRUE(FAILED(click(L"{\"path\":\"/third\"}")));
  EXPECT_EQ(paths.size(), 2u);
}

}  // namespace
}  // namespace murra::shell::win32
