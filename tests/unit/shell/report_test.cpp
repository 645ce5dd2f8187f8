/*
 * Checks that report hands the sink one whole line per call, also when threads call it together,
 * and that it shortens long texts. Each test installs a sink that captures local variables, so it
 * must clear the sink before those go out of scope.
 */
#include "shell/report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace murra {
namespace {

TEST(Report, OneLinePerFailureEvenFromManyThreads) {
  std::mutex lock;
  std::vector<std::string> lines;
  set_report_sink([&](std::string_view line) {
    std::lock_guard guard(lock);
    lines.emplace_back(line);
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 100; ++j) report("Couldn't ring: ", Error{"Connection refused"});
    });
  }
  // Joining first means that no thread can still add to lines when they are counted: 8 times 100
  // is 800.
  for (auto& thread : threads) thread.join();
  set_report_sink({});
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_EQ(line, "Couldn't ring: Connection refused\n");
}

std::string reported(std::string_view text) {
  std::string line;
  set_report_sink([&](std::string_view written) { line = written; });
  report("Couldn't get an update: ", text);
  set_report_sink({});
  return line;
}

TEST(Report, CutsALongTextWithAMarkerAndNeverInsideACharacter) {
  const std::string phrase = "Couldn't get an update: ";
  EXPECT_EQ(reported(std::string(4096, 'x')), phrase + std::string(4096, 'x') + "\n");
  // 50,000,000 less the 4096 bytes kept is 49,995,904.
  EXPECT_EQ(reported(std::string(50'000'000, 'x')),
            phrase + std::string(4096, 'x') + "\u2026 (49995904 more bytes)\n");
  // "é" is two bytes; the 4096th byte would be the first half of one.
  std::string accented = std::string(4095, 'x') + "\u00e9" + "tail";
  // The whole "é" is dropped, so its two bytes and the four of "tail" make 6.
  EXPECT_EQ(reported(accented), phrase + std::string(4095, 'x') + "\u2026 (6 more bytes)\n");
}

}  // namespace
}  // namespace murra
