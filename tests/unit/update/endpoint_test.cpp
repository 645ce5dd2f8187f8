#include "update/endpoint.hpp"

#include <gtest/gtest.h>

#include "update/feed_settings.hpp"

namespace murra::update {
namespace {

TEST(Endpoint, FillsThePlaceholders) {
  const Platform windows{"windows", "x86_64", "nsis"};
  struct Row {
    const char* endpoint;
    const char* version;
    Platform platform;
    const char* expanded;
  };
  const Row rows[] = {
      {"https://u.example/update/{{target}}.json", "0.1.7", windows,
       "https://u.example/update/windows.json"},
      {"https://u.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}", "0.1.7+5",
       windows, "https://u.example/windows/x86_64/nsis/0.1.7%2B5"},
      {"https://u.example/u?v={{current_version}}&t={{target}}-{{arch}}&b={{bundle_type}}",
       "1.0.0-rc.1+5", Platform{"linux", "x86_64", std::nullopt},
       "https://u.example/u?v=1.0.0-rc.1%2B5&t=linux-x86_64&b=unknown"},
  };
  for (const auto& row : rows) {
    auto endpoint = parse_url(row.endpoint);
    ASSERT_TRUE(endpoint);
    auto expanded = expand_endpoint(*endpoint, row.version, row.platform);
    ASSERT_TRUE(expanded) << expanded.error().text;
    EXPECT_EQ(expanded->href, row.expanded);
  }
  EXPECT_EQ(encode_version("1.0.0+a\x01\x7f\xc3\xa9"), "1.0.0%2Ba%01%7F%C3%A9");
}

TEST(Endpoint, OnlyHttpsEndpointsAreAccepted) {
  const std::string good[] = {"https://u.example/update/{{target}}.json",
                              "https://127.0.0.1:8443/x"};
  auto accepted = validate_endpoints(good);
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)[0].href, "https://u.example/update/%7B%7Btarget%7D%7D.json");

  for (const char* bad :
       {"http://u.example/update.json", "ftp://u.example/x", "file:///tmp/x.json"}) {
    const std::string endpoints[] = {good[0], bad};
    auto refused = validate_endpoints(endpoints);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text,
              "The configured updater endpoint must use a secure protocol like `https`.");
  }
  const std::string unparsable[] = {"not a url"};
  EXPECT_FALSE(validate_endpoints(unparsable));
}

TEST(Endpoint, BuiltInSettingsAskTheUpdateHost) {
  const Platform msi{"windows", "x86_64", "msi"};
  auto settings = read_feed_settings(builtin_updater_config(), msi);
  ASSERT_TRUE(settings) << settings.error().text;
  ASSERT_EQ(settings->endpoints.size(), 1u);
  EXPECT_TRUE(settings->endpoints[0].href.ends_with("/update/%7B%7Btarget%7D%7D.json"));
  EXPECT_TRUE(settings->require_signed_version);
  EXPECT_EQ(settings->install_mode, InstallMode::passive);
  EXPECT_TRUE(settings->installer_args.empty());
  EXPECT_EQ(settings->platform, msi);
}

}  // namespace
}  // namespace murra::update
