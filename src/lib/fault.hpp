#pragma once

#include <string_view>

namespace murra {

// Test builds only: the tests name failures to provoke in MURRA_TEST_FAULT (comma-separated),
// for paths that a healthy machine never takes. Always false in a product build.
bool fault_requested(std::string_view name);

}  // namespace murra
