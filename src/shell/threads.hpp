#pragma once

#include <functional>

#include "shell/error.hpp"

namespace murra::shell {

// Starts `body` on a detached thread that carries `name` (at most 15 characters) from its first
// moment, so that a process listing or a profiler tells the program's own threads apart.
Result<void> start_named_thread(const char* name, std::function<void()> body);

}  // namespace murra::shell
