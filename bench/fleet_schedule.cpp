// The update loop's check times for many runs at once, from the program's own schedule, for
// bench/fleet.py.
//
//   bench_fleet_schedule [--today] < RUNS
//
// Each line of RUNS is "START SEED STOP" (whole seconds on any common clock, START may be
// negative): a run of the program from START to STOP. For the n-th line (from 0) it prints one
// line "n T" per check that the run makes before STOP, T in milliseconds on the same clock. The
// first check is kFirstCheckDelay after the start; each next one is the schedule's delay after
// the last, its spread drawn from a generator seeded with SEED (a cycle is taken to end as it
// starts). With --today, the delay is the fixed kCheckInterval that the program waited before
// the spread: the rule that the fleet's installs of today follow.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "update/schedule.hpp"

namespace {

using std::chrono::milliseconds;

bool read_number(std::string_view& rest, std::int64_t& value) {
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc()) return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  return true;
}

std::string read_all(std::FILE* in) {
  std::string text;
  char chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
    text.append(chunk, got);
  }
  return text;
}

class Output {
 public:
  ~Output() { flush(); }
  void line(std::int64_t run, std::int64_t time) {
    if (buffer_.size() - used_ < 48) flush();
    char* at = buffer_.data() + used_;
    at = std::to_chars(at, at + 24, run).ptr;
    *at++ = ' ';
    at = std::to_chars(at, at + 24, time).ptr;
    *at++ = '\n';
    used_ = static_cast<std::size_t>(at - buffer_.data());
  }
  void flush() {
    std::fwrite(buffer_.data(), 1, used_, stdout);
    used_ = 0;
  }

 private:
  std::vector<char> buffer_ = std::vector<char>(1 << 20);
  std::size_t used_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bool today = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--today") == 0) {
      today = true;
    } else {
      std::fprintf(stderr, "usage: bench_fleet_schedule [--today] < lines of START SEED STOP\n");
      return 2;
    }
  }
  const std::string text = read_all(stdin);
  std::string_view rest = text;
  Output out;
  for (std::int64_t run = 0; !rest.empty(); ++run) {
    const std::size_t end_of_line = rest.find('\n');
    std::string_view line = rest.substr(0, end_of_line);
    rest.remove_prefix(end_of_line == std::string_view::npos ? rest.size() : end_of_line + 1);
    std::int64_t start = 0, seed = 0, stop = 0;
    if (!read_number(line, start) || !read_number(line, seed) || !read_number(line, stop)) {
      std::fprintf(stderr, "bench_fleet_schedule: line %lld is not START SEED STOP\n",
                   static_cast<long long>(run + 1));
      return 1;
    }
    std::mt19937_64 random(static_cast<std::uint64_t>(seed));
    const milliseconds until{stop * 1000};
    for (milliseconds at = milliseconds{start * 1000} + murra::update::kFirstCheckDelay;
         at < until;) {
      out.line(run, at.count());
      at += today ? milliseconds(murra::update::kCheckInterval)
                  : murra::update::next_check_delay(random(), std::nullopt);
    }
  }
  return 0;
}
