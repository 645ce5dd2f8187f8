#include "shell/win32/toast_notifier.hpp"

// windows.h comes first: the other Win32 headers rely on it.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/win32/toast_actions.hpp"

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
  // A call's toast stays until it is withdrawn, and is silent: the ringer rings.
  Notification call{.title = "Ann", .body = "Calling Sales", .extra = {}};
  call.persistent = true;
  EXPECT_EQ(toast_xml(call),
            "<toast scenario=\"incomingCall\" activationType=\"foreground\" launch=\"{}\">"
            "<visual><binding template=\"ToastGeneric\"><text>Ann</text><text>Calling Sales"
            "</text></binding></visual><audio silent=\"true\"/></toast>");
  // A note's path goes with the toast, for the click that may come to another run.
  Notification note{.title = "New voicemail",
                    .body = "From Ann",
                    .extra = {{"path", "\"/voicemail/42?a=1&b=<2>\""}}};
  EXPECT_TRUE(toast_xml(note).starts_with(
      "<toast activationType=\"foreground\" "
      "launch=\"{&quot;path&quot;:&quot;/voicemail/42?a=1&amp;b=&lt;2&gt;&quot;}\">"))
      << toast_xml(note);
}

TEST(ToastXml, ACallsToastCarriesItsButtonsWithTheirActivationAndNoSoundOfItsOwn) {
  Notification call{.title = "Ann", .body = "Calling Sales", .extra = {{"call", "\"c1\""}}};
  call.group = "call:c1";
  call.persistent = true;
  call.urgent = true;
  call.actions = {{"answer", "Answer", false}, {"decline", "Decline <&\">", true}};
  const std::vector<std::string> buttons = {"action:answer:00ff", "action:decline:&\"x"};
  constexpr char kCallHead[] =
      "<toast scenario=\"incomingCall\" activationType=\"foreground\" "
      "launch=\"{&quot;call&quot;:&quot;c1&quot;}\"><visual><binding template=\"ToastGeneric\">"
      "<text>Ann</text><text>Calling Sales</text></binding></visual>";
  constexpr char kAnswer[] =
      "<action content=\"Answer\" arguments=\"action:answer:00ff\" "
      "activationType=\"foreground\"/>";
  struct Case {
    const char* name;
    std::vector<std::string> buttons;
    bool through_activator;
    std::string rest;
  };
  const Case cases[] = {
      {"through the activator", buttons, true,
       std::string("<actions>") + kAnswer +
           "<action content=\"Decline &lt;&amp;&quot;&gt;\" "
           "arguments=\"action:decline:&amp;&quot;x\" activationType=\"background\"/></actions>"},
      // Without the activator a background button would reach nobody: the toast's own event
      // hears foreground ones only.
      {"without the activator", buttons, false,
       std::string("<actions>") + kAnswer +
           "<action content=\"Decline &lt;&amp;&quot;&gt;\" "
           "arguments=\"action:decline:&amp;&quot;x\" activationType=\"foreground\"/></actions>"},
      // No values issued, no buttons; a button short of its values is left out.
      {"no values", {}, true, ""},
      {"one value", {buttons[0]}, true, std::string("<actions>") + kAnswer + "</actions>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toast_xml(call, c.buttons, c.through_activator),
              kCallHead + c.rest + "<audio silent=\"true\"/></toast>")
        << c.name;
  }
  // A note keeps the system's sound, and has no buttons to offer.
  Notification note{.title = "t", .body = "b", .extra = {}};
  EXPECT_EQ(toast_xml(note, buttons), std::string(kHead) + "t</text><text>b" + kTail);
}

TEST(ToastActionValues, EachButtonGetsAValueOfItsOwnThatCountsOnce) {
  ToastActionValues values;
  Notification call{.title = "Ann", .body = "", .extra = {{"call", "\"c1\""}}};
  call.group = "call:c1";
  call.actions = {{"answer", "Answer", false}, {"decline", "Decline", true}};
  auto first = values.issue(call);
  auto again = values.issue(call);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(again.size(), 2u);
  for (const auto& arguments : {first[0], first[1], again[0], again[1]}) {
    EXPECT_TRUE(ToastActionValues::is_button(arguments)) << arguments;
  }
  EXPECT_TRUE(first[0].starts_with("action:answer:")) << first[0];
  EXPECT_TRUE(first[1].starts_with("action:decline:")) << first[1];
  // 128 random bits in hex after the key.
  EXPECT_EQ(first[1].size(), std::string("action:decline:").size() + 32);
  EXPECT_NE(first[1], again[1]);

  auto taken = values.take(first[1]);
  EXPECT_EQ(taken.action, "decline");
  ASSERT_TRUE(taken.notification);
  EXPECT_EQ(taken.notification->actions, call.actions);
  EXPECT_EQ(taken.notification->extra, call.extra);
  // Used, forged (another key on a real value, a value never issued), or withdrawn: the click.
  std::string swapped = "action:answer:" + first[1].substr(std::string("action:decline:").size());
  std::string never = "action:decline:" + std::string(32, '0');
  for (const auto& arguments : {first[1], swapped, never}) {
    auto click = values.take(arguments);
    EXPECT_EQ(click.action, "default") << arguments;
    EXPECT_FALSE(click.notification) << arguments;
  }
  values.forget("call:c2");
  EXPECT_EQ(values.take(again[0]).action, "answer");
  values.forget("call:c1");
  EXPECT_EQ(values.take(again[1]).action, "default");
  EXPECT_TRUE(values.issue(Notification{.title = "note", .body = "", .extra = {}}).empty());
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
