#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace murra::shell::gtk {

// Only one instance per user: a unique name on the session bus and, because a bus may be missing,
// a lock file with a socket beside it in the user's runtime folder. A second start hands its
// command line to the first over whichever the first holds.
class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Null when another instance runs and took this start's command line.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier,
                                                         const std::vector<std::string>& args,
                                                         Handler on_second_start);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Gives up the name, the lock and the socket, so that a new start can become the first.
  void release();

  struct State;

 private:
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace murra::shell::gtk
