/*
 * Checks which arguments make the program print an answer instead of starting: exact matches of
 * `--version` and `--help`, with the earlier one deciding when both are given.
 */
#include "lib/command_line.hpp"

#include <gtest/gtest.h>

#include "lib/settings.hpp"

namespace murra {
namespace {

TEST(CommandLine, OnlyTheExactInformationalArgumentsAnswerAndTheFirstOfThemWins) {
  const std::string version = std::string("Murra ") + kVersion + "\n";
  struct Case {
    std::vector<std::string_view> args;
    // Empty means the program starts as usual; otherwise the answer must begin with this text.
    std::optional<std::string> starts_with;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--hidden"}, std::nullopt},
      {{"--VERSION"}, std::nullopt},
      {{"--versions"}, std::nullopt},
      {{"-h"}, std::nullopt},
      {{"--version"}, version},
      {{"--hidden", "--version"}, version},
      {{"--help"}, "Usage: murra"},
      {{"--help", "--version"}, "Usage: murra"},
      {{"--version", "--help"}, version},
  };
  for (const auto& c : cases) {
    auto answer = answer_without_starting(c.args);
    // An empty list has no front element to name in the trace.
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : std::string(c.args.front()));
    ASSERT_EQ(answer.has_value(), c.starts_with.has_value());
    if (answer) {
      EXPECT_TRUE(answer->starts_with(*c.starts_with)) << *answer;
    }
  }
  // The help must mention the option that starts the program hidden.
  EXPECT_NE(answer_without_starting({"--help"})->find("--hidden"), std::string::npos);
}

}  // namespace
}  // namespace murra
