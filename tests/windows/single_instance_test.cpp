/*
 * Checks that one start per identifier holds a guard and that later starts pass their working
 * directory and arguments to it. The first test uses real driver processes, which leave their
 * results in files: a ".ready" file shows that a process took the guard, and the record file holds
 * what was handed over. The second test calls acquire within one process, where a null pointer in
 * a successful result means that the start went to the holder.
 */
#include "shell/win32/single_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "process.hpp"
#include "shell/win32/installer_start.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kIdentifier[] = "com.murraworks.desktop";

using testing::beside_this_test;
using testing::Process;
using testing::wait_for_file;

// Binary mode keeps a carriage return at the end of a line, so a wrong line ending would fail the
// comparisons.
std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SingleInstance, ASecondProcessHandsItsCommandLineToTheFirstAndEndsWithZero) {
  const fs::path driver = beside_this_test(L"single_instance_driver.exe");
  const fs::path folder =
      *temp_dir() / (L"murra-single-instance-" + std::to_wstring(GetCurrentProcessId()));
  const fs::path second_cwd = folder / L"second start \u00e9";
  // This also creates the parent folder; both are working directories of processes started below,
  // so they must exist first.
  fs::create_directories(second_cwd);
  const fs::path record = folder / L"first.txt";

  Process first(driver, widen(kIdentifier) + L" \"" + record.wstring() + L"\"", folder);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(wait_for_file(record.wstring() + L".ready", 20s)) << "the first never held the guard";

  const fs::path second_record = folder / L"second.txt";
  Process second(
      driver,
      widen(kIdentifier) + L" \"" + second_record.wstring() + L"\" --hidden \"two words\" Zo\u00eb",
      second_cwd);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(20s), 0u);
  EXPECT_FALSE(fs::exists(second_record.wstring() + L".ready")) << "the second took the guard too";

  EXPECT_EQ(first.wait(20s), 0u);
  const auto lines = read_lines(record);
  // One line for the working directory and six arguments: program, identifier, record path,
  // --hidden, two words and Zoë.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(fs::path(widen(lines[0])), second_cwd);
  EXPECT_EQ(fs::path(widen(lines[1])).filename(), L"single_instance_driver.exe");
  EXPECT_EQ(lines[2], kIdentifier);
  EXPECT_EQ(fs::path(widen(lines[3])), second_record);
  EXPECT_EQ(lines[4], "--hidden");
  EXPECT_EQ(lines[5], "two words");
  EXPECT_EQ(lines[6], narrow(L"Zo\u00eb"));

  // With the first gone, the next start holds the guard itself.
  fs::remove(record.wstring() + L".ready");
  // The old ".ready" file had to go first, or the wait below would succeed on what the first
  // process left.
  Process third(driver, widen(kIdentifier) + L" \"" + record.wstring() + L"\"", folder);
  EXPECT_TRUE(wait_for_file(record.wstring() + L".ready", 20s));
  // The third process is not waited for, so a failed removal must not throw.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST(SingleInstance, OnlyStartsOfTheSameApplicationAreCaught) {
  std::vector<SecondStart> heard;
  auto first = SingleInstance::acquire(
      "com.murraworks.tests.one", [&](SecondStart start) { heard.push_back(std::move(start)); });
  ASSERT_TRUE(first);
  ASSERT_NE(*first, nullptr);

  auto other = SingleInstance::acquire("com.murraworks.tests.two", nullptr);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, nullptr) << "another identifier has a guard of its own";
  EXPECT_TRUE(heard.empty());

  // In one process the hand-over reaches the window directly, so it is seen at once.
  auto again = SingleInstance::acquire("com.murraworks.tests.one", nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, nullptr);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_FALSE(heard[0].args.empty());
  EXPECT_FALSE(heard[0].cwd.empty());

  // Destroys the guard inside the result; while it lives, another acquire yields null, as above.
  first->reset();
  auto after = SingleInstance::acquire("com.murraworks.tests.one", nullptr);
  ASSERT_TRUE(after);
  EXPECT_NE(*after, nullptr) << "a released guard can be taken again";
}

}  // namespace
}  // namespace murra::shell::win32
