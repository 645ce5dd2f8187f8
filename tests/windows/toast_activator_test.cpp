#include "shell/win32/toast_activator.hpp"

// windows.h comes first: the other Win32 headers rely on it.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <vector>

#include "notify/notes.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/toast_com.hpp"

namespace murra::shell::win32 {
namespace {

using toast::INotificationActivationCallback;

TEST(ToastLaunch, CarriesTheExtraDataBackAndNothingFromArgumentsThatAreNotOurs) {
  Notification note{.title = "t", .body = "b", .extra = {{"path", "\"/voicemail/42\""}}};
  auto back = activation_from_launch(toast_launch(note));
  ASSERT_TRUE(back.notification);
  EXPECT_EQ(back.notification->extra, note.extra);
  // A call's toast carries nothing back: its click only brings the window forward.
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
    activator.reset();
    CoUninitialize();
  }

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

TEST_F(ToastActivatorCom, AClickBeforeTheHandlerWaitsForItAndNoneComesOnceTheClassIsGone) {
  ASSERT_EQ(click(L"{\"path\":\"/first\"}"), S_OK);
  std::vector<std::string> paths;
  activator->on_activated([&](Activation activation) {
    paths.push_back(activation.notification ? activation.notification->extra["path"] : "none");
  });
  EXPECT_EQ(paths, std::vector<std::string>{"\"/first\""});
  ASSERT_EQ(click(L"{\"path\":\"/second\"}"), S_OK);
  EXPECT_EQ(paths, (std::vector<std::string>{"\"/first\"", "\"/second\""}));

  activator.reset();
  EXPECT_TRUE(FAILED(click(L"{\"path\":\"/third\"}")));
  EXPECT_EQ(paths.size(), 2u);
}

}  // namespace
}  // namespace murra::shell::win32
