#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace murra {

// A bounded file of the program's lines, for a platform where standard error reaches nobody. Each
// line is appended with its moment; a line that would take the file past `limit` bytes first
// moves it to "<file>.1", in place of the one before, so that there are never more than the two
// files and every line lies in exactly one of them.
class ReportLog {
 public:
  static constexpr std::uintmax_t kLimit = 1024 * 1024;

  explicit ReportLog(std::filesystem::path file, std::uintmax_t limit = kLimit);

  // `line` as report() writes it, with its line break. A failed move to "<file>.1" still appends
  // the line, and says so.
  Result<void> append(std::string_view line, std::chrono::system_clock::time_point when);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::filesystem::path previous_;
  std::uintmax_t limit_;
};

// The moment in front of each line of the log, in UTC: "2027-01-02T17:40:36.123Z".
std::string log_timestamp(std::chrono::system_clock::time_point when);

// The program's lines also go to `log`, besides standard error (or the unit tests' sink); an
// empty pointer ends that. A line that the log cannot take stays on standard error, and the first
// such failure adds one line there that says why.
void set_report_log(std::shared_ptr<ReportLog> log);

}  // namespace murra
