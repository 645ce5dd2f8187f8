/*
 * Reads test settings from the environment on each call; a product build compiles to fixed answers
 * and never looks at them.
 */
#include "lib/fault.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "build_config.hpp"

namespace murra {

bool fault_requested(std::string_view name) {
  if constexpr (!build::kTestBuild) {
    return false;
  } else {
    const char* faults = std::getenv("MURRA_TEST_FAULT");
    if (faults == nullptr) return false;
    std::string_view rest(faults);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      // Whole names are compared, spaces included: "setup,update-thread" is tried as "setup", then
      // as "update-thread".
      if (rest.substr(0, comma) == name) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return false;
  }
}

std::optional<std::pair<int, int>> test_update_schedule() {
  if constexpr (!build::kTestBuild) {
    return std::nullopt;
  } else {
    const char* text = std::getenv("MURRA_TEST_UPDATE_SECONDS");
    int first = 0, interval = 0;
    // Both numbers are required: "2,5" gives {2, 5}, while "2" converts only one and gives
    // nothing.
    if (text == nullptr || std::sscanf(text, "%d,%d", &first, &interval) != 2) return std::nullopt;
    return std::pair{first, interval};
  }
}

}  // namespace murra
