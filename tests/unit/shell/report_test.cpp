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
  for (auto& thread : threads) thread.join();
  set_report_sink({});
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_EQ(line, "Couldn't ring: Connection refused\n");
}

}  // namespace
}  // namespace murra
