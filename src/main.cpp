#include <cstdio>
#include <string_view>
#include <vector>

#include "lib/command_line.hpp"
#include "lib/run.hpp"

int main(int argc, char** argv) {
  // Answered before the single-instance guard, so a running instance never hears of them.
  if (auto answer =
          murra::answer_without_starting(std::vector<std::string_view>(argv + 1, argv + argc))) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  murra::run();
}
