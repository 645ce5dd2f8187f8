#include "shell/url.hpp"

#include <gtest/gtest.h>

namespace murra {
namespace {

TEST(Url, PrintsBackAsTheStandardSays) {
  struct Row {
    const char* in;
    const char* href;
  };
  const Row rows[] = {
      {"https://Updates.Example.COM/update/{{target}}.json",
       "https://updates.example.com/update/%7B%7Btarget%7D%7D.json"},
      {"https://h/x?t={{target}}&v={{current_version}}",
       "https://h/x?t={{target}}&v={{current_version}}"},
      {"https://h:443/a/./b/../c", "https://h/a/c"},
      {"https://h:8443", "https://h:8443/"},
      {"http://h:0080/", "http://h/"},
      {"HTTPS://h/a b\"<>`^#f g`", "https://h/a%20b%22%3C%3E%60%5E#f%20g%60"},
      {"https://h/?a b'\"<>`{}#x", "https://h/?a%20b%27%22%3C%3E`{}#x"},
      {"https://h/é?é#é", "https://h/%C3%A9?%C3%A9#%C3%A9"},
      {"https://h/a\xff"
       "b",
       "https://h/a%EF%BF%BDb"},
      {"https://user:pa ss@h/", "https://user:pa%20ss@h/"},
      {"https://a@b:c@d@h/", "https://a%40b:c%40d@h/"},
      {"https://:@h/", "https://h/"},
      {"https://[::1]:9000/x", "https://[::1]:9000/x"},
      {"  https://h/x\n", "https://h/x"},
      {"\x01ht\ttps://h/a\nb\x1f ", "https://h/ab"},
      {"https:\\\\h\\a\\..\\b", "https://h/b"},
      {"https:h", "https://h/"},
      {"https://h/%2e%2E/a/.%2e/b/%2e", "https://h/b/"},
      {"https://h?#", "https://h/?#"},
      // Other ways of writing 127.0.0.1, and names whose last label is a number.
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://%30x7f.1./", "http://127.0.0.1/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://1.2.3.4../", "http://1.2.3.4../"},
      {"http://a.0xg/", "http://a.0xg/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]/", "http://[::d01:4403]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[0:1:0:1:0:1:0:1]/", "http://[0:1:0:1:0:1:0:1]/"},
      {"http://[ABCD::]/", "http://[abcd::]/"},
      {"http://%61pp/", "http://app/"},
      {"http://b%C3%BCcher.example/", "http://xn--bcher-kva.example/"},
      {"http://BÜCHER.example/", "http://xn--bcher-kva.example/"},
      {"http://ｂücher。example/", "http://xn--bcher-kva.example/"},
      {"http://a..b./", "http://a..b./"},
  };
  for (const auto& row : rows) {
    auto url = parse_url(row.in);
    ASSERT_TRUE(url) << row.in << ": " << url.error().text;
    EXPECT_EQ(url->href, row.href) << row.in;
    auto again = parse_url(url->href);
    ASSERT_TRUE(again) << url->href;
    EXPECT_EQ(again->href, url->href);
  }
}

// The bidi rule holds in a domain with a right-to-left label, where a plain letters-digits-hyphen
// label passes unless it starts with a digit and follows a right-to-left label; every other label
// meets the rule's six conditions.
TEST(Url, ReadsRightToLeftHostsByTheBidiRule) {
  struct Row {
    const char* in;
    const char* href;  // null where the host is refused
  };
  const Row rows[] = {
      {"https://1.\u064A/", "https://1.xn--mhb/"},
      {"https://1.2.\u064A/", "https://1.2.xn--mhb/"},
      {"https://1a.\u05D0/", "https://1a.xn--4db/"},
      {"https://a-b.\u05D0/", "https://a-b.xn--4db/"},
      {"https://\u064A./", "https://xn--mhb./"},
      {"https://\u05D0.a1/", "https://xn--4db.a1/"},
      {"https://\u0627\u0661.com/", "https://xn--mgb0j.com/"},
      {"https://\u05D0\u05D1-\u05D2.a/", "https://xn----zhcdf.a/"},
      // A left-to-right letter in a right-to-left label, and the other way round.
      {"https://\u064Aa/", nullptr},
      {"https://a\u05D0.com/", nullptr},
      // A digit first after a right-to-left label, or an Arabic digit first.
      {"https://\u064A.1a/", nullptr},
      {"https://xn--mhb.1a/", nullptr},
      {"https://\u0663/", nullptr},
      // Labels that are not plain: a hyphen last, a letter that is not ASCII after a digit.
      {"https://\u0627.a-/", nullptr},
      {"https://0\u00E0.\u05D0/", nullptr},
  };
  for (const auto& row : rows) {
    auto url = parse_url(row.in);
    if (row.href == nullptr) {
#ifdef _WIN32
      // Wine's IdnToAscii is IDNA2003, which has no bidi rule: only what passes is compared there.
      continue;
#endif
      if (url) {
        ADD_FAILURE() << row.in << " read as " << url->href;
        continue;
      }
      EXPECT_EQ(url.error().text,
                "invalid international domain name: mixes directions against the bidi rule")
          << row.in;
      continue;
    }
    if (!url) {
      ADD_FAILURE() << row.in << ": " << url.error().text;
      continue;
    }
    EXPECT_EQ(url->href, row.href) << row.in;
  }
}

TEST(Url, RefusesWhatTheStandardRefuses) {
  struct Row {
    const char* in;
    const char* error;
  };
  const Row rows[] = {
      {"/relative", "relative URL without a base"},
      {"updates.example.com/x", "relative URL without a base"},
      {"1http://h/", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"ftp://h/", "the scheme `ftp` is not http or https"},
      {"file:///tmp/x", "the scheme `file` is not http or https"},
      {"https://", "empty host"},
      {"https://?x", "empty host"},
      {"https://user@/", "empty host"},
      {"https://:443/", "empty host"},
      {"https://h:99999/", "invalid port number"},
      {"https://h:x/", "invalid port number"},
      {"https://h:1:2/", "invalid port number"},
      {"https://ex ample/", "invalid domain character"},
      {"https://a%2Fb/", "invalid domain character"},
      {"https://a%00/", "invalid domain character"},
      {"https://a^b/", "invalid domain character"},
      {"https://[v1.x]/", "invalid IPv6 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7]/", "invalid IPv6 address"},
      {"https://[::1.2.3]/", "invalid IPv6 address"},
      {"https://[::01.2.3.4]/", "invalid IPv6 address"},
      {"https://[::1/", "invalid IPv6 address: no closing ']'"},
      {"https://[::1]x/", "invalid IPv6 address: no closing ']'"},
      {"https://1.2.3.4.5/", "invalid IPv4 address: more than four parts"},
      {"https://09/", "invalid IPv4 address: a part is not a number"},
      {"https://a.1/", "invalid IPv4 address: a part is not a number"},
      {"https://256.1/", "invalid IPv4 address: a part is past 255"},
      {"https://4294967296/", "invalid IPv4 address: the last part is too large"},
      {"https://1.2.65536/", "invalid IPv4 address: the last part is too large"},
  };
  for (const auto& row : rows) {
    auto url = parse_url(row.in);
    ASSERT_FALSE(url) << row.in << " read as " << url->href;
    EXPECT_EQ(url.error().text, row.error) << row.in;
  }
  EXPECT_FALSE(parse_url("https://\xff.example/"));
}

TEST(Url, KeepsEachPartAndTheOrigin) {
  auto url = parse_url("HTTPS://ann:se%63ret@Example.COM:8443/a/../b?q=1#top");
  ASSERT_TRUE(url) << url.error().text;
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "ann");
  EXPECT_EQ(url->password, "se%63ret");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/b");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_EQ(url->origin(), "https://example.com:8443");

  auto plain = parse_url("http://[::1]:80");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port, std::nullopt);
  EXPECT_EQ(plain->path, "/");
  EXPECT_EQ(plain->query, std::nullopt);
  EXPECT_EQ(plain->fragment, std::nullopt);
  EXPECT_EQ(plain->origin(), "http://[::1]");
}

TEST(Url, ReadsTheSchemeOfAnyAddress) {
  EXPECT_EQ(url_scheme(" MuRRa://localhost/"), "murra");
  EXPECT_EQ(url_scheme("a+b-c.d:x"), "a+b-c.d");
  EXPECT_EQ(url_scheme("ht\ttps://h/"), "https");
  EXPECT_EQ(url_scheme("/relative"), std::nullopt);
  EXPECT_EQ(url_scheme("1a:x"), std::nullopt);
  EXPECT_EQ(url_scheme("a b:x"), std::nullopt);
  EXPECT_EQ(url_scheme("no-colon"), std::nullopt);
}

}  // namespace
}  // namespace murra

namespace murra {
namespace {

TEST(BrowserAddress, OnlyWebAddressesAndMailLeaveForTheBrowser) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"HTTP://Example.COM", "http://example.com/"},
      {"mailto:ann@example.com", "mailto:ann@example.com"},
      {"MAILTO:ann@example.com", "MAILTO:ann@example.com"},
      {"https://", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"tel:+4930123", std::nullopt},
      {"ms-settings:privacy", std::nullopt},
      {"/relative", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(browser_address(text), expected) << text;
}

}  // namespace
}  // namespace murra
