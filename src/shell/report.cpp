#include "shell/report.hpp"

#include <unistd.h>

#include <mutex>
#include <string>

namespace murra {
namespace {

std::mutex& sink_lock() {
  static std::mutex lock;
  return lock;
}

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> current;
  return current;
}

void write_all(const std::string& line) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void report(std::string_view phrase, std::string_view text) {
  std::string line;
  line.reserve(phrase.size() + text.size() + 1);
  line.append(phrase).append(text).push_back('\n');
  std::function<void(std::string_view)> current;
  {
    std::lock_guard guard(sink_lock());
    current = sink();
  }
  if (current) {
    current(line);
  } else {
    write_all(line);
  }
}

void set_report_sink(std::function<void(std::string_view)> next) {
  std::lock_guard guard(sink_lock());
  sink() = std::move(next);
}

}  // namespace murra
