/*
 * Checks which addresses may call commands and receive media, and how an address is reduced to the
 * scheme, host and port that decide it. One table of addresses runs through the command check, the
 * policy's media check and the main window's media grant, so the three have to agree on every row.
 * The command test keeps the address fixed and varies the command and the window label.
 */
#include "lib/access_policy.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "build_config.hpp"
#include "lib/settings.hpp"

namespace murra {
namespace {

struct PolicyCase {
  std::string url;
  bool allowed;
};

// Against the built-in policy; the hosts are the build's own, so the table builds them.
std::vector<PolicyCase> cases() {
  const std::string prod = build::kProductionHost;
  const std::string staging = build::kStagingHost;
  const std::string dev = build::kDevelopmentHost;
  auto keep = [](std::string url, bool allowed) { return PolicyCase{std::move(url), allowed}; };
  std::string upper = prod;
  // toupper is undefined for a negative char, hence the step through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The same host with its first letter percent-encoded, which a browser decodes.
  char escaped[4];
  // Four chars hold the percent sign, two hex digits and the terminator: a host that starts with m
  // gives %6D, followed by the rest from its second letter.
  std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(prod[0]));
  const std::string encoded = escaped + prod.substr(1);
  // Accepted rows with odd spelling still come down to an allowed origin: 443 is the default port
  // of https, and a user name is not part of an origin. Refused rows only look alike: a backslash
  // ends the host as a slash does, so in evil.example\@ the host is evil.example, and %2F decodes
  // to a character no host may hold.
  return {
      keep("https://" + prod + "/", true),
      keep("https://" + prod + "/calls/42?x=1#top", true),
      keep("https://" + prod, true),
      keep("https://" + staging + "/", true),
      keep("http://" + dev + "/", true),
      keep("https://" + prod + ":443/", true),
      keep("HTTPS://" + upper + "/", true),
      keep("https://user:secret@" + prod + "/", true),
      keep("https://" + encoded + "/", true),
      keep("\t https:\\\\" + prod + "\\x \n", true),
      keep("https://" + prod + ":8443/", false),
      keep("https://" + prod + "./", false),
      keep("https://sub." + prod + "/", false),
      keep("http://" + prod + "/", false),
      keep("https://" + dev + "/", false),
      keep("https://" + prod + ".evil.example/", false),
      keep("https://evil.example\\@" + prod + "/", false),
      keep("https://evil.example/?" + prod, false),
      keep("https://evil.example/#@" + prod, false),
      keep("file:///home/ann/index.html", false),
      keep("about:blank", false),
      keep("", false),
      keep("https://evil.example/", false),
      keep("https://\xd0\xb0" + prod + "/", false),
      keep("https://[" + prod + "]/", false),
      keep("https://" + prod + "%2F.evil.example/", false),
      keep("murra://localhost/", true),
  };
}

TEST(AccessPolicy, AllowsTheMainWindowOnTheThreeOriginsOnly) {
  const auto policy = AccessPolicy::built_in();
  for (const auto& c : cases()) {
    EXPECT_EQ(policy.check("incoming_call", "main", c.url).has_value(), c.allowed) << c.url;
  }
}

TEST(AccessPolicy, AllowsThePageCommandsInTheMainWindowOnly) {
  const auto policy = AccessPolicy::built_in();
  const std::string page = std::string("https://") + build::kProductionHost + "/";
  for (const char* command :
       {"incoming_call", "stop_ringing", "show_notification", "opened_notification",
        "update_status", "update_restart", "plugin:window|set_theme", "call_action", "opened_link",
        "set_badge", "audio_outputs"}) {
    EXPECT_TRUE(policy.check(command, "main", page)) << command;
    EXPECT_FALSE(policy.check(command, "other", page)) << command;
    EXPECT_FALSE(policy.check(command, "Main", page)) << command;
  }
  // Equals the eleven commands above times the four origins the table allows, so an entry added to
  // the policy fails here until the count is raised.
  EXPECT_EQ(policy.entries().size(), 44u);
  // Names have to match whole and in case: one letter short or a capital is enough for a refusal.
  for (const char* command :
       {"stop_ringin", "Incoming_call", "plugin:event|listen", "plugin:window|close",
        "plugin:window|set_title", "plugin:webview|create_webview", "plugin:app|version",
        "plugin:menu|new", "plugin:tray|new", "plugin:image|new", "plugin:path|resolve",
        "plugin:resources|close", "plugin:notification|notify", "plugin:updater|check",
        "plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"}) {
    auto refused = policy.check(command, "main", page);
    ASSERT_FALSE(refused) << command;
    EXPECT_EQ(refused.error().text, std::string("Command ") + command + " not allowed by ACL");
  }
}

TEST(Origin, ReadsAddressesAsABrowserDoes) {
  EXPECT_EQ(origin_of("http://LocalHost:05173/x"), (Origin{"http", "localhost", "5173"}));
  // The default port reads as empty, so an address with :443 equals one without.
  EXPECT_EQ(origin_of("https://[::1]:443/"), (Origin{"https", "[::1]", ""}));
  EXPECT_EQ(origin_of("  https://a.example\t/ "), (Origin{"https", "a.example", ""}));
  EXPECT_EQ(origin_of("https:\\\\a.example\\x"), (Origin{"https", "a.example", ""}));
  EXPECT_EQ(origin_of("https://a%2eexample/"), (Origin{"https", "a.example", ""}));
  // Hex 7f is 127, and the last part fills the remaining three bytes, giving 127.0.0.1.
  EXPECT_EQ(origin_of("https://0x7f.1/"), (Origin{"https", "127.0.0.1", ""}));
  EXPECT_EQ(origin_of("http://[::ffff:127.0.0.1]:8080/"),
            (Origin{"http", "[::ffff:7f00:1]", "8080"}));
  // The literal is split because the C of CHER would otherwise be read as a further hex digit of
  // the escape before it.
  EXPECT_EQ(origin_of("https://B\xc3\x9c"
                      "CHER.example/"),
            (Origin{"https", "xn--bcher-kva.example", ""}));
  // A port above 65535 or with letters, an empty host, a bracketed name that is not IPv6 and an
  // encoded slash give no origin; the ftp address is well formed but gets none either.
  EXPECT_FALSE(origin_of("https://a.example:99999/"));
  EXPECT_FALSE(origin_of("https://a.example:12ab/"));
  EXPECT_FALSE(origin_of("https:///"));
  EXPECT_FALSE(origin_of("https://[v1.x]/"));
  EXPECT_FALSE(origin_of("https://a%2fb/"));
  EXPECT_FALSE(origin_of("ftp://a.example/"));
}

}  // namespace
}  // namespace murra

namespace murra {
namespace {

TEST(AccessPolicy, ServesMediaToItsOwnOriginsOnly) {
  const auto policy = AccessPolicy::built_in();
  const auto window = main_window_definition();
  ASSERT_TRUE(window.grants_media);
  for (const auto& c : cases()) {
    EXPECT_EQ(policy.serves(c.url), c.allowed) << c.url;
    EXPECT_EQ(window.grants_media(c.url), c.allowed) << c.url;
  }
}

}  // namespace
}  // namespace murra
