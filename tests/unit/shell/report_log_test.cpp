#include "shell/report_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/report.hpp"

namespace murra {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// "2027-01-02T17:40:36.123Z " and the line. (Neither std::regex, which GCC 12 warns about at
// -O1, nor GoogleTest's matcher, which knows no brackets or counts on Windows.)
bool stamped(const std::string& line) {
  const std::string_view form = "dddd-dd-ddTdd:dd:dd.dddZ ";
  if (line.size() < form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (form[i] == 'd' ? !digit : line[i] != form[i]) return false;
  }
  return true;
}

class ReportLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("murra-log-" + std::to_string(::getpid()) + "-" + test->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    set_report_log({});
    set_report_sink({});
    fs::remove_all(folder_);
  }

  static std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Both files, the older first, without the moments in front.
  std::vector<std::string> kept() const {
    std::vector<std::string> all;
    for (const char* name : {"murra.log.1", "murra.log"}) {
      for (const auto& line : lines_of(folder_ / name)) {
        EXPECT_TRUE(stamped(line)) << line;
        all.push_back(line.substr(line.find(' ') + 1));
      }
    }
    return all;
  }

  fs::path folder_;
};

TEST_F(ReportLogTest, EveryLineLiesOnceInAtMostTwoFilesOfTheLimitAcrossRotations) {
  constexpr std::uintmax_t kLimit = 400;
  ReportLog log(folder_ / "murra.log", kLimit);
  std::vector<std::string> written;
  bool rotated_once_checked = false;
  for (int i = 0; i < 60; ++i) {
    // Lines of several lengths, so that the limit falls at different places in them.
    std::string line = "Couldn't ring: line " + std::to_string(i) + std::string(i % 7 * 5, '.');
    ASSERT_TRUE(log.append(line + "\n", system_clock::now())) << i;
    written.push_back(line);
    const auto names = files();
    ASSERT_LE(names.size(), 2u);
    for (const auto& name : names) EXPECT_LE(fs::file_size(folder_ / name), kLimit) << name;
    const auto all = kept();
    if (names.size() == 2 && !rotated_once_checked) {
      // Right after the first move, the two files hold every line so far, each once, in order.
      EXPECT_EQ(all, written);
      rotated_once_checked = true;
    }
    // After later moves, the oldest lines are gone: what is kept ends with the last line written
    // and has no gap or repeat.
    ASSERT_LE(all.size(), written.size());
    EXPECT_TRUE(
        std::equal(all.begin(), all.end(), written.end() - static_cast<std::ptrdiff_t>(all.size())))
        << "after line " << i;
  }
  EXPECT_TRUE(rotated_once_checked);
  EXPECT_THAT(files(), ::testing::ElementsAre("murra.log", "murra.log.1"));
}

TEST_F(ReportLogTest, ReportedLinesGoToTheLogWithTheirMomentAndStillToStandardError) {
  std::vector<std::string> stderr_lines;
  set_report_sink([&](std::string_view line) { stderr_lines.emplace_back(line); });
  set_report_log(std::make_shared<ReportLog>(folder_ / "murra.log"));
  const auto before = system_clock::now();
  report("Couldn't get an update: ", "the feed's host is unknown");
  report("Couldn't ring: ", Error{"sound is unavailable"});
  EXPECT_THAT(stderr_lines,
              ::testing::ElementsAre("Couldn't get an update: the feed's host is unknown\n",
                                     "Couldn't ring: sound is unavailable\n"));
  const auto lines = lines_of(folder_ / "murra.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(24), " Couldn't get an update: the feed's host is unknown");
  // The moment is this run's, to the millisecond, in UTC.
  const auto stamp = lines[0].substr(0, 24);
  EXPECT_GE(stamp, log_timestamp(std::chrono::floor<std::chrono::milliseconds>(before)));
  EXPECT_LE(stamp, log_timestamp(system_clock::now()));
}

TEST_F(ReportLogTest, ALogThatCannotBeWrittenSaysSoOnceAndLosesNoLineOnStandardError) {
  std::vector<std::string> stderr_lines;
  set_report_sink([&](std::string_view line) { stderr_lines.emplace_back(line); });
  // A folder where the file belongs.
  fs::create_directories(folder_ / "murra.log");
  set_report_log(std::make_shared<ReportLog>(folder_ / "murra.log"));
  report("Couldn't ring: ", "one");
  report("Couldn't ring: ", "two");
  ASSERT_EQ(stderr_lines.size(), 3u);
  EXPECT_EQ(stderr_lines[0], "Couldn't ring: one\n");
  EXPECT_THAT(stderr_lines[1],
              ::testing::StartsWith("Couldn't keep the program's lines in its log file: "));
  EXPECT_EQ(stderr_lines[2], "Couldn't ring: two\n");
}

TEST(LogTimestamp, IsTheMomentInUtcToTheMillisecond) {
  using namespace std::chrono;
  EXPECT_EQ(log_timestamp(sys_days{2027y / January / 2} + 17h + 40min + 36s + 123ms),
            "2027-01-02T17:40:36.123Z");
  EXPECT_EQ(log_timestamp(sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms +
                          microseconds{999}),
            "1999-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace murra
