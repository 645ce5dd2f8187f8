// Drives the Ringer with the platform's real audio output. Reads one command a line from
// standard input and answers each on standard output once the ringer thread has acted on it:
//   ring ID | stop ID   -> "ok"
//   is_ringing          -> "yes" or "no"
// At the end of input the Ringer is destroyed and the program waits for its thread to end.
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "ringer/ringer.hpp"
#include "shell/audio.hpp"
#include "shell/report.hpp"

namespace {

struct Progress {
  std::mutex lock;
  std::condition_variable changed;
  long passes = 0;
  // Wake-ups that came from the output rather than a command (a stream's error, a change of
  // the outputs), each counted before the ringer thread hears of it.
  long extra = 0;
  bool ended = false;
};

}  // namespace

int main() {
  auto progress = std::make_shared<Progress>();
  murra::RingerSeams seams;
  seams.after_pass = [progress] {
    std::lock_guard guard(progress->lock);
    ++progress->passes;
    progress->changed.notify_all();
  };
  seams.at_end = [progress] {
    std::lock_guard guard(progress->lock);
    progress->ended = true;
    progress->changed.notify_all();
  };
  murra::set_report_sink([progress](std::string_view line) {
    if (line.starts_with("audio stream error: ")) {
      std::lock_guard guard(progress->lock);
      ++progress->extra;
    }
    std::cerr << line << std::flush;
  });
  auto created = murra::Ringer::create(murra::shell::make_audio_output(), std::move(seams));
  if (!created) {
    murra::report("", created.error());
    return 1;
  }
  std::shared_ptr<murra::Ringer> ringer = std::move(*created);
  ringer->on_outputs_changed([progress] {
    std::lock_guard guard(progress->lock);
    ++progress->extra;
  });

  long sent = 0;
  auto await_pass = [&] {
    std::unique_lock guard(progress->lock);
    progress->changed.wait(guard, [&] { return progress->passes >= sent + progress->extra; });
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("ring ")) {
      ringer->ring(line.substr(5));
      ++sent;
      await_pass();
      std::cout << "ok" << std::endl;
    } else if (line.starts_with("stop ")) {
      ringer->stop(line.substr(5));
      ++sent;
      await_pass();
      std::cout << "ok" << std::endl;
    } else if (line == "is_ringing") {
      std::cout << (ringer->is_ringing() ? "yes" : "no") << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  ringer.reset();
  std::unique_lock guard(progress->lock);
  progress->changed.wait(guard, [&] { return progress->ended; });
  return 0;
}
