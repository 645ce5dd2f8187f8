#include "update/feed_client.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "minisign_tool.hpp"

namespace murra::update {
namespace {

// Answers requests in order from a script and records what was asked.
class ScriptedHttp final : public shell::HttpClient {
 public:
  // Consumed from the front, one per request. Answers left over after a call are not an error, so
  // tests that expect an early stop also count the requests.
  std::deque<shell::HttpResult> answers;
  // Holds copies, so a request can still be inspected after the call that made it has returned.
  std::vector<shell::HttpRequest> requests;

  shell::HttpResult get(const shell::HttpRequest& request) override {
    // Recorded before the script is consulted, so a request beyond the end of the script is
    // counted too.
    requests.push_back(request);
    if (answers.empty()) return std::unexpected(shell::HttpError{"no more answers", 0});
    // The answer has to be moved out before `pop_front` destroys the element it lives in.
    auto next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
};

// A complete reply with any status. The text is copied byte by byte because the body is a byte
// vector, not a string.
shell::HttpResult answer(int status, std::string_view body = "") {
  shell::HttpResponse r;
  r.status = status;
  r.body.assign(body.begin(), body.end());
  return r;
}

shell::HttpResult answer(int status, std::vector<shell::HttpHeader> headers,
                         std::string_view body = "") {
  auto r = answer(status, body);
  r->headers = std::move(headers);
  return r;
}

// A transfer that failed. Status 0 means that no status had arrived; another value means the
// status was known before the body broke off, and the code under test then has to weigh both, as
// with ("reset", 404) and ("transfer closed", 200) below.
shell::HttpResult transport(std::string text, int status = 0) {
  return std::unexpected(shell::HttpError{std::move(text), status});
}

// The endpoints are dereferenced without a check, so they must be valid URLs. An empty list is
// allowed and leaves the settings without endpoints.
FeedSettings settings(std::initializer_list<const char*> endpoints,
                      Platform platform = {"windows", "x86_64", "nsis"}) {
  FeedSettings s;
  for (const char* e : endpoints) s.endpoints.push_back(*parse_url(e));
  // Not a usable key. The check only passes it on to the found update, where the first test reads
  // it back.
  s.pubkey = "key";
  s.platform = std::move(platform);
  s.program_args = {"--hidden"};
  return s;
}

// The three places that can name a package carry different addresses and signatures, so a result
// tells which of them was chosen.
constexpr const char* kDoc = R"({"version":"v0.1.8","notes":"n","pub_date":"2024-05-01T12:30:00Z",
  "platforms":{"windows-x86_64-nsis":{"url":"https://u.example/nsis.exe","signature":"c2lnMQ=="},
               "windows-x86_64":{"url":"https://u.example/plain.exe","signature":"c2lnMg=="}},
  "url":"https://u.example/top.exe","signature":"c2lnMw=="})";

Result<std::optional<FoundUpdate>> check(ScriptedHttp& http, const FeedSettings& s,
                                         VersionRule rule = {}) {
  return check_feed(s, "0.1.7", std::move(rule), std::chrono::seconds(60), http).update;
}

TEST(CheckFeed, AsksWithTheProtocolsHeadersAndFindsTheUpdate) {
  ScriptedHttp http;
  http.answers.push_back(answer(200, kDoc));
  auto s = settings({"https://u.example/update/{{target}}.json"});
  auto found = check(http, s);
  ASSERT_TRUE(found) << found.error().text;
  // The outer result says that the check worked, the inner optional that it found something; both
  // are tested before the double dereference.
  ASSERT_TRUE(*found);
  const FoundUpdate& u = **found;
  EXPECT_EQ(u.current_version, "0.1.7");
  // The announced "v0.1.8" loses its prefix here, while the kept document further down still has
  // the text as it was sent.
  EXPECT_EQ(u.version, "0.1.8");
  EXPECT_EQ(u.notes, "n");
  EXPECT_EQ(u.date->to_string(), "2024-05-01T12:30:00Z");
  // The map wins over the top-level url, and the most specific key over the plain one.
  EXPECT_EQ(u.download_url.href, "https://u.example/nsis.exe");
  EXPECT_EQ(u.signature, "c2lnMQ==");
  EXPECT_EQ(u.document.root().find("version")->string(), "v0.1.8");
  EXPECT_EQ(u.pubkey, "key");
  EXPECT_EQ(u.program_args, std::vector<std::string>{"--hidden"});
  // The 60 seconds given to the check bound the feed request alone and do not become the limit of
  // the later download.
  EXPECT_FALSE(u.download_time_limit);

  ASSERT_EQ(http.requests.size(), 1u);
  const auto& request = http.requests[0];
  // `{{target}}` is replaced by the system name alone, without architecture or package type.
  EXPECT_EQ(request.url, "https://u.example/update/windows.json");
  EXPECT_EQ(request.time_limit, std::chrono::milliseconds(60000));
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0].name, "Accept");
  EXPECT_EQ(request.headers[0].value, "application/json");
  EXPECT_EQ(request.headers[1].name, "User-Agent");
  EXPECT_EQ(request.headers[1].value, "murra-desktop-updater/0.1.7");
}

TEST(CheckFeed, ChoosesThePlatformEntry) {
  struct Row {
    const char* doc;
    Platform platform;
    // The expected address if it starts with "https:", otherwise the expected error text.
    std::string url_or_error;
  };
  // In order: the key with the package type is missing, so the plain one is used; without a map
  // the top-level address serves; a map that lacks the platform is an error even though a
  // top-level address exists; and without a package type there is one key to try, which must match
  // exactly, so `windows-x86_64-unknown` does not count.
  const Row rows[] = {
      {R"({"version":"0.1.8","platforms":{"windows-x86_64":{"url":"https://u.example/p","signature":"s"}}})",
       {"windows", "x86_64", "nsis"},
       "https://u.example/p"},
      {R"({"version":"0.1.8","url":"https://u.example/top","signature":"s"})",
       {"linux", "x86_64", "appimage"},
       "https://u.example/top"},
      {R"({"version":"0.1.8","platforms":{"linux-x86_64":{"url":"https://u.example/p","signature":"s"}},"url":"https://u.example/top","signature":"s"})",
       {"windows", "x86_64", "nsis"},
       "None of the fallback platforms `windows-x86_64-nsis, windows-x86_64` were found in the "
       "response `platforms` object"},
      {R"({"version":"0.1.8","platforms":{"windows-x86_64-unknown":{"url":"https://u.example/p","signature":"s"}}})",
       {"windows", "x86_64", std::nullopt},
       "None of the fallback platforms `windows-x86_64` were found in the response `platforms` "
       "object"},
  };
  for (const auto& row : rows) {
    ScriptedHttp http;
    http.answers.push_back(answer(200, row.doc));
    auto found = check(http, settings({"https://u.example/u.json"}, row.platform));
    if (row.url_or_error.starts_with("https:")) {
      ASSERT_TRUE(found && *found) << row.doc;
      EXPECT_EQ((*found)->download_url.href, row.url_or_error);
    } else {
      ASSERT_FALSE(found) << row.doc;
      EXPECT_EQ(found.error().text, row.url_or_error);
    }
  }
}

TEST(CheckFeed, WalksTheEndpointsAsTheStatusesSay) {
  const std::string good = R"({"version":"0.1.8","url":"https://u.example/top","signature":"s"})";
  struct Row {
    const char* name;
    std::vector<shell::HttpResult> answers;
    // How many endpoints must have been asked. Two are configured for each row, so 1 means that
    // the walk ended at the first.
    size_t requests;
    std::string error;  // "-": no update; "": an update
  };
  std::vector<Row> rows;
  // The second answer would offer an update, so going on after the 204 would show in both the
  // count and the result.
  rows.push_back({"204 stops at once", {answer(204), answer(200, good)}, 1, "-"});
  // The 500 is passed over like the 404. With no other error to report, the general text is used.
  rows.push_back({"404 everywhere",
                  {answer(404), answer(500)},
                  2,
                  "Could not fetch a valid release JSON from the remote"});
  // The later 404 does not replace the remembered time-out, which says more about what went wrong.
  rows.push_back({"a time-out, then a 404", {transport("timed out"), answer(404)}, 2, "timed out"});
  rows.push_back(
      {"a time-out, then a document", {transport("timed out"), answer(200, good)}, 2, ""});
  // Valid JSON that is no valid release lets the walk go on. Its error is reported only if no
  // later endpoint gives a good release.
  rows.push_back({"an invalid release is remembered",
                  {answer(200, R"({"version":"0.1.8"})"), answer(404)},
                  2,
                  "the `url` field was not set on the updater response"});
  rows.push_back({"an invalid release, then a good one",
                  {answer(200, R"({"version":"x"})"), answer(200, good)},
                  2,
                  ""});
  // Text that is not JSON at all stops the walk, unlike the two rows above, although the second
  // endpoint has a good document.
  rows.push_back({"malformed JSON ends the check",
                  {answer(200, "{"), answer(200, good)},
                  1,
                  "the text is not valid JSON: unexpected end at byte 1"});
  // The status was 200 before the transfer failed, so this ends the check, whereas a time-out with
  // status 0 moves on to the next endpoint.
  rows.push_back({"a body cut short ends the check",
                  {transport("transfer closed", 200), answer(200, good)},
                  1,
                  "transfer closed"});
  // Here the status outweighs the transport error: "reset" is not reported.
  rows.push_back({"a failed 404 body is a 404",
                  {transport("reset", 404), answer(404)},
                  2,
                  "Could not fetch a valid release JSON from the remote"});
  rows.push_back(
      {"the same version is no update",
       {answer(200, R"({"version":"0.1.7","url":"https://u.example/t","signature":"s"})")},
       1,
       "-"});
  for (auto& row : rows) {
    ScriptedHttp http;
    // Moving the answers out is why the rows are iterated by non-const reference.
    for (auto& a : row.answers) http.answers.push_back(std::move(a));
    auto found = check(http, settings({"https://a.example/u.json", "https://b.example/u.json"}));
    EXPECT_EQ(http.requests.size(), row.requests) << row.name;
    if (row.error == "-") {
      ASSERT_TRUE(found) << row.name << ": " << found.error().text;
      EXPECT_FALSE(*found) << row.name;
    } else if (row.error.empty()) {
      ASSERT_TRUE(found) << row.name << ": " << found.error().text;
      EXPECT_TRUE(*found) << row.name;
    } else {
      ASSERT_FALSE(found) << row.name;
      EXPECT_EQ(found.error().text, row.error) << row.name;
    }
  }

  // The script is empty, so a request would have failed with "no more answers" instead of the
  // expected text.
  ScriptedHttp none;
  auto empty = check(none, settings({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "Updater does not have any endpoints set.");
}

TEST(CheckFeed, TheCallersRuleDecides) {
  const std::string doc = R"({"version":"0.1.9","url":"https://u.example/t","signature":"s"})";
  // Empty until the rule runs, so the comparison below also shows that it was called with the
  // installed version first and the announced one second.
  std::optional<std::pair<std::string, std::string>> seen;
  // 0.1.9 is newer than 0.1.7, so the false verdict shows that the caller's rule replaces the
  // built-in comparison and is not merely added to it.
  for (bool verdict : {false, true}) {
    ScriptedHttp http;
    http.answers.push_back(answer(200, doc));
    auto found =
        check(http, settings({"https://u.example/u.json"}), [&](const SemVer& a, const SemVer& b) {
          seen = {a.to_string(), b.to_string()};
          return verdict;
        });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->has_value(), verdict);
    EXPECT_EQ(seen, (std::pair<std::string, std::string>{"0.1.7", "0.1.9"}));
  }
}

const std::string* header(const shell::HttpRequest& request, std::string_view name) {
  for (const auto& h : request.headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

TEST(CheckFeed, SendsTheValidatorsOfTheLastAnswerAndTakesA304AsNothingNew) {
  const std::string url = "https://u.example/u.json";
  const std::string newer = R"({"version":"0.1.8","url":"https://u.example/t","signature":"s"})";
  const std::string same = R"({"version":"0.1.7","url":"https://u.example/t","signature":"s"})";
  auto s = settings({"https://u.example/u.json"});
  const FeedValidators both{url, "\"abc\"", "Sat, 02 Jan 2027 17:00:00 GMT"};

  // A first check sends none and keeps the answer's.
  ScriptedHttp http;
  http.answers.push_back(answer(
      200, {{"etag", "\"abc\""}, {"Last-Modified", "Sat, 02 Jan 2027 17:00:00 GMT"}}, newer));
  auto first = check_feed(s, "0.1.7", {}, std::chrono::seconds(60), http);
  ASSERT_TRUE(first.update && *first.update);
  EXPECT_EQ(first.validators, both);
  EXPECT_EQ(header(http.requests[0], "If-None-Match"), nullptr);
  EXPECT_EQ(header(http.requests[0], "If-Modified-Since"), nullptr);

  // The next sends them; a 304 is nothing new (its body, if any, is not read) and keeps them.
  http.answers.push_back(answer(304, {}, "not json"));
  auto again = check_feed(s, "0.1.7", {}, std::chrono::seconds(60), http, both);
  ASSERT_TRUE(again.update) << again.update.error().text;
  EXPECT_FALSE(*again.update);
  EXPECT_EQ(again.validators, both);
  ASSERT_NE(header(http.requests[1], "If-None-Match"), nullptr);
  EXPECT_EQ(*header(http.requests[1], "If-None-Match"), "\"abc\"");
  EXPECT_EQ(*header(http.requests[1], "If-Modified-Since"), "Sat, 02 Jan 2027 17:00:00 GMT");

  // A 304 with a new ETag keeps that one.
  http.answers.push_back(answer(304, {{"ETag", "W/\"def\""}}));
  auto renamed = check_feed(s, "0.1.7", {}, std::chrono::seconds(60), http, both);
  EXPECT_EQ(renamed.validators,
            (FeedValidators{url, "W/\"def\"", "Sat, 02 Jan 2027 17:00:00 GMT"}));

  // Validators of another address are not sent, and a 304 to an unconditional request is no
  // answer.
  const FeedValidators elsewhere{"https://v.example/u.json", "\"abc\"", std::nullopt};
  http.answers.push_back(answer(304));
  auto unasked = check_feed(s, "0.1.7", {}, std::chrono::seconds(60), http, elsewhere);
  EXPECT_EQ(header(http.requests[3], "If-None-Match"), nullptr);
  ASSERT_FALSE(unasked.update);
  EXPECT_EQ(unasked.validators, std::nullopt);

  // Nothing newer than what runs keeps the answer's; an answer without validators has none.
  http.answers.push_back(answer(200, {{"ETag", "\"same\""}}, same));
  EXPECT_EQ(check_feed(s, "0.1.7", {}, std::chrono::seconds(60), http).validators,
            (FeedValidators{url, "\"same\"", std::nullopt}));
  http.answers.push_back(answer(200, newer));
  auto bare = check_feed(s, "0.1.7", {}, std::chrono::seconds(60), http);
  EXPECT_TRUE(bare.update && *bare.update);
  EXPECT_EQ(bare.validators, std::nullopt);
}

TEST(CheckFeed, ANewerReleaseNotTakenLeavesNoValidators) {
  const std::string staged =
      R"({"version":"0.1.8","url":"https://u.example/t","signature":"s","rollout":40})";
  struct Row {
    const char* name;
    int bucket;
    VersionRule rule;
    bool taken;
  };
  const Row rows[] = {
      {"below the share", 39, {}, true},
      {"at the share", 40, {}, false},
      {"the last bucket", 99, {}, false},
      {"turned down by the rule", 0, [](const SemVer&, const SemVer&) { return false; }, false},
  };
  for (const auto& row : rows) {
    ScriptedHttp http;
    http.answers.push_back(answer(200, {{"ETag", "\"r\""}}, staged));
    auto s = settings({"https://u.example/u.json"});
    s.rollout_bucket = row.bucket;
    auto check = check_feed(s, "0.1.7", row.rule, std::chrono::seconds(60), http);
    ASSERT_TRUE(check.update) << row.name << ": " << check.update.error().text;
    EXPECT_EQ(check.update->has_value(), row.taken) << row.name;
    EXPECT_EQ(check.validators.has_value(), row.taken) << row.name;
  }
  // A rollout of 0 reaches nobody, and a malformed one fails the check.
  for (auto [doc, error] : {std::pair{R"({"version":"0.1.8","url":"https://u.example/t",
                                          "signature":"s","rollout":0})",
                                      ""},
                            std::pair{R"({"version":"0.1.8","url":"https://u.example/t",
                                          "signature":"s","rollout":"all"})",
                                      "invalid value for `rollout`: expected an integer from 0 "
                                      "to 100"}}) {
    ScriptedHttp http;
    http.answers.push_back(answer(200, doc));
    http.answers.push_back(answer(404));
    auto check = check_feed(settings({"https://u.example/u.json"}), "0.1.7", {},
                            std::chrono::seconds(60), http);
    if (*error == '\0') {
      ASSERT_TRUE(check.update);
      EXPECT_FALSE(*check.update);
    } else {
      ASSERT_FALSE(check.update);
      EXPECT_EQ(check.update.error().text, error);
    }
  }
}

TEST(CheckFeed, A429Or503LeavesItsRetryAfter) {
  struct Row {
    const char* name;
    std::vector<shell::HttpResult> answers;
    std::optional<std::chrono::seconds> retry_after;
    bool fails;
  };
  using std::chrono::seconds;
  std::vector<Row> rows;
  rows.push_back(
      {"429 in seconds", {answer(429, {{"Retry-After", "120"}}), answer(404)}, seconds(120), true});
  rows.push_back({"503 and then another host's longer wait",
                  {answer(503, {{"retry-after", "30"}}), answer(503, {{"Retry-After", "90"}})},
                  seconds(90),
                  true});
  rows.push_back({"503, then a document",
                  {answer(503, {{"Retry-After", "30"}}), answer(204)},
                  seconds(30),
                  false});
  rows.push_back({"a date in the past",
                  {answer(503, {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}), answer(404)},
                  std::nullopt,
                  true});
  rows.push_back({"zero", {answer(429, {{"Retry-After", "0"}}), answer(404)}, std::nullopt, true});
  rows.push_back(
      {"unreadable", {answer(429, {{"Retry-After", "soon"}}), answer(404)}, std::nullopt, true});
  rows.push_back(
      {"another status", {answer(500, {{"Retry-After", "30"}}), answer(404)}, std::nullopt, true});
  for (auto& row : rows) {
    ScriptedHttp http;
    for (auto& a : row.answers) http.answers.push_back(std::move(a));
    auto check = check_feed(settings({"https://a.example/u.json", "https://b.example/u.json"}),
                            "0.1.7", {}, std::chrono::seconds(60), http);
    EXPECT_EQ(check.retry_after, row.retry_after) << row.name;
    EXPECT_EQ(!check.update, row.fails) << row.name;
  }
}

TEST(CheckFeed, AConfiguredAcceptIsKept) {
  ScriptedHttp http;
  http.answers.push_back(answer(204));
  auto s = settings({"https://u.example/u.json"});
  // Written in lower case to show that header names are matched without regard to case. Two
  // headers in the request mean that no second Accept was added.
  s.headers = {{"accept", "text/plain"}};
  ASSERT_TRUE(check(http, s));
  ASSERT_EQ(http.requests[0].headers.size(), 2u);
  EXPECT_EQ(http.requests[0].headers[0].value, "text/plain");
  EXPECT_EQ(http.requests[0].headers[1].name, "User-Agent");
}

// Gives each test a fresh key pair and an update that passes verification as it stands; a test
// then changes the one thing it is about.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ =
        std::filesystem::temp_directory_path() / ("murra-download-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    key_ = testing::make_key_pair(dir_, "k");
    testing::write_bytes(dir_ / "p.exe", package_);
    update_.version = "0.1.8";
    update_.current_version = "0.1.7";
    update_.download_url = *parse_url("https://u.example/p.exe");
    update_.pubkey = key_.public_b64;
    // The package file must already be written, since it is signed from disk. The version in the
    // comment is the one in `update_.version`.
    update_.signature = testing::sign_file(key_, dir_ / "p.exe", "timestamp:1\tversion:0.1.8");
    update_.download_time_limit = std::chrono::seconds(1800);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  testing::KeyPair key_;
  std::vector<std::uint8_t> package_{'M', 'Z', 9, 8, 7};
  FoundUpdate update_;
};

TEST_F(Download, ReturnsTheVerifiedBytes) {
  ScriptedHttp http;
  shell::HttpResponse r;
  r.status = 200;
  r.body = package_;
  http.answers.push_back(r);
  auto bytes = download_package(update_, http);
  ASSERT_TRUE(bytes) << bytes.error().text;
  EXPECT_EQ(*bytes, package_);
  const auto& request = http.requests.at(0);
  EXPECT_EQ(request.url, "https://u.example/p.exe");
  EXPECT_EQ(request.time_limit, std::chrono::milliseconds(1800000));
  EXPECT_EQ(request.headers.at(0).value, "application/octet-stream");
}

TEST_F(Download, FailuresHaveTheirText) {
  shell::HttpResponse changed;
  changed.status = 200;
  changed.body = package_;
  // Flips the lowest bit of the last byte, 7 to 6, so the length stays right and only the
  // signature can tell.
  changed.body.back() ^= 1;
  struct Row {
    shell::HttpResult answer;
    std::string error;
  };
  // A status other than 200 is reported with its reason phrase, even when the transfer failed as
  // well (503); 599 has no phrase, so the number stands alone. With status 200 the transport text
  // comes through, and a complete but altered body fails verification.
  std::vector<Row> rows;
  rows.push_back({answer(404, "missing"), "Download request failed with status: 404 Not Found"});
  rows.push_back({answer(599), "Download request failed with status: 599"});
  rows.push_back(
      {transport("reset", 503), "Download request failed with status: 503 Service Unavailable"});
  rows.push_back({transport("transfer closed with 3 bytes remaining to read", 200),
                  "transfer closed with 3 bytes remaining to read"});
  rows.push_back({changed, "The signature verification failed"});
  for (auto& row : rows) {
    ScriptedHttp http;
    http.answers.push_back(std::move(row.answer));
    auto bytes = download_package(update_, http);
    ASSERT_FALSE(bytes) << row.error;
    EXPECT_EQ(bytes.error().text, row.error);
  }
}

TEST_F(Download, APlainHttpPackageIsNotFetched) {
  ScriptedHttp http;
  // The address parses without trouble; it is `download_package` that refuses the scheme, before
  // any request is made.
  update_.download_url = *parse_url("http://u.example/p.exe");
  auto bytes = download_package(update_, http);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text,
            "The update's package address must use https: http://u.example/p.exe");
  EXPECT_TRUE(http.requests.empty());
}

}  // namespace
}  // namespace murra::update
