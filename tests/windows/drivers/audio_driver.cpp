// Drives the platform's audio output on its own, for the tests that listen to the sound server.
// Every command runs until its standard input ends (or a line arrives on it), so that a test
// decides when it stops. Output lines are flushed as they come.
//   audio_driver list                    one line per output: id, TAB, name, TAB, 1 or 0 (default)
//   audio_driver watch                   "changed" after each change the output reports, and the
//                                        list as above after each line of input
//   audio_driver play ID[=GAIN]…         the ringtone on each output (the default one for
//                                        "default") at that gain (1 when none is given), all at
//                                        one phase; "playing" once all started, "error: ID: " and
//                                        the text for each failure; "+MS" waits that many
//                                        milliseconds before the next one opens
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "ringer/ringtone.hpp"
#include "shell/audio.hpp"
#include "shell/win32/text.hpp"

namespace {

std::mutex out_lock;

void say(const std::string& line) {
  std::lock_guard lock(out_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void wait_for_input() {
  std::string line;
  std::getline(std::cin, line);
}

int list(murra::shell::AudioOutput& output) {
  auto found = output.outputs();
  if (!found) {
    say("error: " + found.error().text);
    return 1;
  }
  for (const auto& device : *found) {
    say(device.id + "\t" + device.name + "\t" + (device.is_default ? "1" : "0"));
  }
  say("end");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  const std::string command = murra::shell::win32::narrow(argv[1]);
  auto output = murra::shell::make_audio_output();
  if (command == "list") return list(*output);
  if (command == "watch") {
    output->watch_outputs([] { say("changed"); });
    say("watching");
    for (std::string line; std::getline(std::cin, line);) list(*output);
    return 0;
  }
  if (command == "play" && argc >= 3) {
    murra::shell::PlayTarget target{"", 1.0f, std::chrono::steady_clock::now()};
    std::vector<std::unique_ptr<murra::shell::Playback>> playing;
    for (int i = 2; i < argc; ++i) {
      std::string id = murra::shell::win32::narrow(argv[i]);
      if (id.starts_with('+')) {
        Sleep(static_cast<DWORD>(std::stoul(id.substr(1))));
        continue;
      }
      target.gain = 1.0f;
      if (auto equals = id.rfind('='); equals != std::string::npos) {
        target.gain = std::stof(id.substr(equals + 1));
        id.resize(equals);
      }
      target.device = id == "default" ? "" : id;
      auto started = output->play_looped(murra::ringtone_wav(), target, [id](std::string text) {
        say("error: " + id + ": " + text);
      });
      if (!started) {
        say("error: " + id + ": " + started.error().text);
        continue;
      }
      playing.push_back(std::move(*started));
    }
    say("playing");
    wait_for_input();
    return 0;
  }
  return 64;
}
