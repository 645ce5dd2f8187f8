/*
 * Checks how failures to load a shared library at run time reach the caller, first on
 * LoadedLibrary itself and then through the curl client and the pulse output. Both take the
 * library's name as an argument, so the tests give them one that is absent or one that lacks their
 * functions. The requests are therefore expected to fail before any server is contacted, and the
 * loops before any sound plays.
 */
#include "shell/gtk/loaded_library.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/http_curl.hpp"
#include "shell/gtk/pulse_audio.hpp"

namespace murra::shell::gtk {
namespace {

// Must name a library that no test machine has; the parameterised tests below rely on it too.
constexpr const char* kAbsent = "libmurra-absent.so.9";
// The loader's own words for a file that is nowhere on its path.
constexpr const char* kNotFound = "cannot open shared object file";

TEST(LoadedLibrary, AMissingLibraryIsNamedWithTheLoadersReason) {
  auto library = LoadedLibrary::open(kAbsent);
  ASSERT_FALSE(library);
  EXPECT_TRUE(library.error().text.starts_with(std::string(kAbsent) + " could not be loaded: "))
      << library.error().text;
  EXPECT_NE(library.error().text.find(kNotFound), std::string::npos) << library.error().text;
}

TEST(LoadedLibrary, BindsEveryNamedFunctionOrNamesTheFirstMissing) {
  auto libc = LoadedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().text;
  decltype(&std::strlen) length = nullptr;
  decltype(&std::atoi) to_int = nullptr;
  ASSERT_TRUE(libc->bind(length, "strlen"));
  // Calling through the pointer shows that bind stored a working function, not merely that it
  // reported success.
  EXPECT_EQ(length("four"), 4u);

  // The first name exists and the second does not, so the error has to name the second.
  auto missing = libc->bind(length, "strlen", to_int, "murra_absent_function");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("libc.so.6 lacks murra_absent_function: "))
      << missing.error().text;
}

TEST(LoadedLibrary, ThreadsThatAskTogetherShareOneLoad) {
  // A name of its own, so that no other test has loaded it first.
  constexpr const char* kShared = "libmurra-absent-shared.so.1";
  // Sized before the threads start and never grown, so each thread can write its own element
  // without a lock.
  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  for (auto& text : texts) {
    threads.emplace_back([&text] {
      HttpRequest request;
      request.url = "https://localhost:1/";
      // Each thread makes its own client, so whatever they share lies below the client and goes by
      // the library's name.
      auto response = make_curl_client({}, kShared)->get(request);
      text = response ? "an answer" : response.error().text;
    });
  }
  for (auto& thread : threads) thread.join();
  // Equality alone would also hold for eight times "an answer"; this pins the shared text to the
  // load failure.
  EXPECT_NE(texts[0].find(kShared), std::string::npos) << texts[0];
  for (const auto& text : texts) EXPECT_EQ(text, texts[0]);
}

// A library that is missing, or that is not the one the table was made from, fails each use in
// the program's own words, the same way every time, and nothing else happens.
struct Unusable {
  const char* soname;
  std::string reason;
};

class UnusableLibrary : public testing::TestWithParam<Unusable> {};

TEST_P(UnusableLibrary, EveryRequestFailsSayingWhy) {
  const auto& [soname, reason] = GetParam();
  auto client = make_curl_client({}, soname);
  HttpRequest request;
  request.url = "https://localhost:1/feed.json";
  // The second attempt uses the same client, so a first failure must not change what the next one
  // says.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto response = client->get(request);
    ASSERT_FALSE(response);
    const std::string prefix =
        "error sending request for url (https://localhost:1/feed.json): " + std::string(soname);
    EXPECT_TRUE(response.error().text.starts_with(prefix)) << response.error().text;
    EXPECT_NE(response.error().text.find(reason), std::string::npos) << response.error().text;
    // Zero because no HTTP answer came, so there is no status to pass on.
    EXPECT_EQ(response.error().status, 0);
  }
}

TEST_P(UnusableLibrary, EverySoundFailsSayingSoundIsUnavailable) {
  const auto& [soname, reason] = GetParam();
  auto output = make_pulse_output(soname);
  const std::vector<std::byte> never_read(4);
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool reported = false;
    // The failure has to come back as the result; the callback, which would set the flag, must
    // stay silent.
    auto playback =
        output->play_looped(never_read, PlayTarget{}, [&](std::string) { reported = true; });
    ASSERT_FALSE(playback);
    EXPECT_TRUE(playback.error().text.starts_with("sound is unavailable: " + std::string(soname)))
        << playback.error().text;
    EXPECT_NE(playback.error().text.find(reason), std::string::npos) << playback.error().text;
    EXPECT_FALSE(reported);
  }
  // No sound to be had lists no outputs.
  auto listed = output->outputs();
  // Listing succeeds with nothing in it, unlike playing, which fails.
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

// The first library cannot be opened at all. The second opens but has neither curl's nor pulse's
// functions; its reason stops at " lacks " because the missing name differs between the two tests.
INSTANTIATE_TEST_SUITE_P(Libraries, UnusableLibrary,
                         testing::Values(Unusable{kAbsent, std::string(" could not be loaded: ") +
                                                               kAbsent + ": " + kNotFound},
                                         Unusable{"libc.so.6", " lacks "}));

}  // namespace
}  // namespace murra::shell::gtk
