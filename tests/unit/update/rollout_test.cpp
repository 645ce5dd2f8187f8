/*
 * Checks who falls into a staged rollout and where the machine's id comes from. rollout_bucket
 * turns machine id, user and app name into a number from 0 to 99, and rollout_takes compares that
 * number with the share a release asks for. read_machine_id walks a list of files in order and
 * gives the first id it finds.
 */
#include "update/rollout.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/machine_identity.hpp"

namespace murra::update {
namespace {

TEST(RolloutBucket, IsTheKeyedHashOfMachineAndUser) {
  // Expected values from Python's hashlib.blake2b(key=..., digest_size=32).
  struct Row {
    std::optional<std::string> machine_id;
    const char* user;
    int bucket;
  };
  const Row rows[] = {
      {"0123456789abcdef0123456789abcdef", "0", 81},
      {"0123456789abcdef0123456789abcdef", "1000", 90},
      {"x", "", 84},
      {std::nullopt, "0", 99},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rollout_bucket(row.machine_id, row.user, "com.murraworks.desktop"), row.bucket)
        << row.machine_id.value_or("(none)") << " / " << row.user;
  }
}

TEST(RolloutBucket, SpreadsOverAllHundredAndTakesBelowTheShare) {
  // 20,000 ids over 100 buckets give about 200 each, and the bounds allow 80 either way. The ids
  // are fixed, so the counts are the same on each run.
  int counts[100] = {};
  for (int i = 0; i < 20'000; ++i) {
    ++counts[rollout_bucket("machine-" + std::to_string(i), "1000", "com.murraworks.desktop")];
  }
  for (int count : counts) {
    EXPECT_GT(count, 120);
    EXPECT_LT(count, 280);
  }
  // A bucket is taken when it is below the share: 0 takes nobody, 100 takes buckets 0 through 99.
  EXPECT_FALSE(rollout_takes(0, 0));
  EXPECT_TRUE(rollout_takes(0, 1));
  EXPECT_FALSE(rollout_takes(1, 1));
  EXPECT_TRUE(rollout_takes(99, 100));
  EXPECT_FALSE(rollout_takes(99, 99));
}

TEST(ReadMachineId, TakesTheFirstFileThatHoldsAnId) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("murra-machine-id-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, std::string_view text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is used.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  const auto missing = dir / "missing";
  const auto blank = write("blank", " \n");
  const auto dbus = write("dbus", "fedcba9876543210fedcba9876543210\n");
  const auto etc = write("etc", "0123456789abcdef0123456789abcdef\n");
  std::vector<std::filesystem::path> files{etc, dbus};
  EXPECT_EQ(shell::read_machine_id(files), "0123456789abcdef0123456789abcdef");
  // A missing file and one with only white space are passed over, not taken as an empty id.
  files = {missing, blank, dbus};
  EXPECT_EQ(shell::read_machine_id(files), "fedcba9876543210fedcba9876543210");
  files = {missing, blank, dir};  // a folder reads as nothing
  EXPECT_EQ(shell::read_machine_id(files), std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace murra::update
