#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace murra::shell::gtk {

// Only one instance per user: a unique name on the session bus and, because a bus may be missing,
// a lock file with a socket beside it in a folder that only this user can enter (the runtime
// folder, else one of ours in /tmp or in the user's cache). A second start hands its command line
// to the first over whichever the first holds, within one deadline, and only to a listener of
// this user. With no such folder the program runs unguarded and says so once. While the bus is
// gone the lock alone guards; a new bus at the same address gets the name again.
class SingleInstance {
 public:
  // The token is the second start's token of the user's launch, which it hands over with its
  // command line so that the first can bring its window forward on Wayland.
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd,
                                     std::optional<std::string> activation_token)>;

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
