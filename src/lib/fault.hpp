#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace murra {

// Test builds only: the tests name failures to provoke in MURRA_TEST_FAULT (comma-separated),
// for paths that a healthy machine never takes. Always false in a product build.
bool fault_requested(std::string_view name);

// Test builds only: MURRA_TEST_UPDATE_SECONDS="FIRST,INTERVAL" shortens the update loop's waits
// so that a test sees several cycles. Empty in a product build.
std::optional<std::pair<int, int>> test_update_schedule();

}  // namespace murra
