#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace murra::shell {

// The system's list of programs started at login, for the running executable.
class LoginStart {
 public:
  virtual ~LoginStart() = default;
  virtual Result<bool> is_on() = 0;
  virtual Result<void> turn_on() = 0;
  virtual Result<void> turn_off() = 0;
};

// The platform's facility, which its builder makes; `launch_args` follow the executable's path in
// the entry.
std::unique_ptr<LoginStart> make_login_start(std::vector<std::string> launch_args);

}  // namespace murra::shell
