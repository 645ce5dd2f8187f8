#include "shell/threads.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace murra::shell {

Result<void> start_named_thread(const char* name, std::function<void()> body) {
  try {
    std::thread thread(std::move(body));
    // Named by its creator, before it is let go: the name holds even before the thread has run.
    pthread_setname_np(thread.native_handle(), name);
    thread.detach();
    return {};
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
}

}  // namespace murra::shell
