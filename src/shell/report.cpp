/*
 * Builds one line from a phrase and a text and sends it to the current sink, or to standard error
 * when none is set, and then to the log if there is one. The sink and the log live in
 * function-local statics, each behind its own mutex, so either can be replaced while other threads
 * report. A log that fails is mentioned once, until another log is set.
 */
#include "shell/report.hpp"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "shell/report_log.hpp"

namespace murra {
namespace {

// Built on first use, so a line reported while another file's globals are still being constructed
// finds a ready lock.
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
    // One call may take only part of the line; the loop sends the rest.
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

struct LogState {
  std::mutex lock;  // one line at a time, also in the file
  std::shared_ptr<ReportLog> log;
  bool failed_before = false;
};

LogState& log_state() {
  static LogState state;
  return state;
}

// An error's text can quote outside input (a feed, a page's argument): keep its line readable.
constexpr size_t kMaxText = 4096;

}  // namespace

void report(std::string_view phrase, std::string_view text) {
  std::string line;
  size_t kept = text.size();
  if (kept > kMaxText) {
    kept = kMaxText;
    // Never cut inside a UTF-8 sequence.
    while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
  }
  line.reserve(phrase.size() + kept + 32);
  line.append(phrase).append(text.substr(0, kept));
  if (kept < text.size()) {
    // A text of 5000 ASCII bytes keeps 4096 and ends in "… (904 more bytes)".
    line.append("\u2026 (").append(std::to_string(text.size() - kept)).append(" more bytes)");
  }
  line.push_back('\n');
  std::function<void(std::string_view)> current;
  {
    // Copied under the lock and called after its release, so a sink may itself replace the sink.
    std::lock_guard guard(sink_lock());
    current = sink();
  }
  auto out = [&current](const std::string& text) {
    if (current) {
      current(text);
    } else {
      write_all(text);
    }
  };
  out(line);

  auto& state = log_state();
  std::lock_guard guard(state.lock);
  if (!state.log) return;
  auto logged = state.log->append(line, std::chrono::system_clock::now());
  if (!logged && !state.failed_before) {
    state.failed_before = true;
    out("Couldn't keep the program's lines in its log file: " + logged.error().text + "\n");
  }
}

void set_report_log(std::shared_ptr<ReportLog> log) {
  auto& state = log_state();
  std::lock_guard guard(state.lock);
  state.log = std::move(log);
  state.failed_before = false;
}

void set_report_sink(std::function<void(std::string_view)> next) {
  std::lock_guard guard(sink_lock());
  sink() = std::move(next);
}

}  // namespace murra
