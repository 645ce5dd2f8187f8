#include "shell/win32/toast_notifier.hpp"

// windows.h comes first: the other Win32 headers rely on it.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

namespace murra::shell::win32 {
namespace {

constexpr char kHead[] =
    "<toast activationType=\"foreground\" launch=\"{}\"><visual><binding "
    "template=\"ToastGeneric\"><text>";
constexpr char kTail[] = "</text></binding></visual></toast>";

TEST(ToastXml, CarriesTitleAndBodyAsTextThatXmlAccepts) {
  struct Case {
    const char* title;
    const char* body;
    const char* lines;
  };
  const Case cases[] = {
      {"Ann Lee", "Calling Sales", "Ann Lee</text><text>Calling Sales"},
      {"<b>A & B</b>", "\"it's\"",
       "&lt;b&gt;A &amp; B&lt;/b&gt;</text><text>&quot;it&apos;s&quot;"},
      // Control characters other than tab and line breaks, and U+FFFE/U+FFFF, are no XML
      // characters: the system would refuse the whole toast for one of them.
      {"a\x01"
       "b\x1f"
       "c",
       "x\ty\nz\r", "abc</text><text>x\ty\nz\r"},
      {"\xEF\xBF\xBE"
       "A\xEF\xBF\xBF",
       "\xEF\xBF\xBD", "A</text><text>\xEF\xBF\xBD"},
      {"Zoë 电话 📞", "", "Zoë 电话 📞</text><text>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toast_xml({.title = c.title, .body = c.body, .extra = {}}),
              std::string(kHead) + c.lines + kTail)
        << c.title;
  }
  // A call's toast stays until it is withdrawn.
  Notification call{.title = "Ann", .body = "Calling Sales", .extra = {}};
  call.persistent = true;
  EXPECT_EQ(toast_xml(call),
            "<toast scenario=\"incomingCall\" activationType=\"foreground\" launch=\"{}\">"
            "<visual><binding template=\"ToastGeneric\"><text>Ann</text><text>Calling Sales" +
                std::string(kTail));
  // A note's path goes with the toast, for the click that may come to another run.
  Notification note{.title = "New voicemail",
                    .body = "From Ann",
                    .extra = {{"path", "\"/voicemail/42?a=1&b=<2>\""}}};
  EXPECT_TRUE(toast_xml(note).starts_with(
      "<toast activationType=\"foreground\" "
      "launch=\"{&quot;path&quot;:&quot;/voicemail/42?a=1&amp;b=&lt;2&gt;&quot;}\">"))
      << toast_xml(note);
}

// Wine has no toasts: the program must learn that at creation, and take balloons instead.
TEST(ToastNotifier, WhereTheSystemHasNoToastsCreationSaysSo) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  auto created = ToastNotifier::create("com.murraworks.desktop");
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().text.starts_with("this system has no toast notifications: ") ||
              created.error().text.starts_with("no toasts for com.murraworks.desktop: "))
      << created.error().text;
  CoUninitialize();
}

}  // namespace
}  // namespace murra::shell::win32
