#pragma once

namespace murra {

// Assembles the application, runs its event loop and ends the process; never returns.
[[noreturn]] void run();

}  // namespace murra
