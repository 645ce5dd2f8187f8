/*
 * Appends time-stamped lines to a file and keeps one older file beside it. Each append measures
 * the file on disk, moves it aside if the new entry would not fit, then opens, writes and closes
 * it, so no handle or size is carried from one line to the next.
 */
#include "shell/report_log.hpp"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace murra {

namespace fs = std::filesystem;

namespace {

// A path in an error's text: UTF-8 on every platform (a Windows path's string() could throw).
std::string text_of(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

ReportLog::ReportLog(fs::path file, std::uintmax_t limit)
    : file_(std::move(file)), previous_(file_), limit_(limit) {
  // += adds no path separator: "run.log" becomes "run.log.1".
  previous_ += ".1";
}

Result<void> ReportLog::append(std::string_view line, std::chrono::system_clock::time_point when) {
  std::string entry = log_timestamp(when);
  entry.push_back(' ');
  entry.append(line);
  if (entry.back() != '\n') entry.push_back('\n');

  Result<void> outcome;
  std::error_code error;
  std::uintmax_t size = fs::file_size(file_, error);
  if (error) size = 0;  // none yet
  // An entry longer than the limit still goes into an empty file. With a limit of 100, 80 bytes
  // plus 20 stay together; 81 plus 20 move the file first.
  if (size > 0 && size + entry.size() > limit_) {
    // The file is closed between lines, so it can be moved; the older one goes first.
    fs::remove(previous_, error);
    fs::rename(file_, previous_, error);
    if (error) {
      outcome = fail("couldn't move " + text_of(file_) + " to " + text_of(previous_.filename()) +
                     ": " + error.message());
    }
  }
  std::ofstream out(file_, std::ios::binary | std::ios::app);
  if (!out) return fail("couldn't open " + text_of(file_));
  out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  out.close();
  if (!out) return fail("couldn't write to " + text_of(file_));
  return outcome;
}

std::string log_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds towards the past, so a moment before 1970 also gets a time of day that isn't
  // negative.
  const auto moment = floor<milliseconds>(when);
  const auto day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss time{moment - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

}  // namespace murra
