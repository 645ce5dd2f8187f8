#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "shell/notifications.hpp"

namespace murra::shell::win32 {

// Shows notes through the preferred service as soon as it can be made, and through the fall-back
// until then. Toasts need the system to know the program's identity from its shortcut, which may
// take a moment after this very start gave the shortcut that identity; so each note that the
// fall-back shows first tries once more to make the preferred service.
class PreferredNotifier final : public Notifier {
 public:
  using Maker = std::function<Result<std::unique_ptr<Notifier>>()>;
  PreferredNotifier(Maker make_preferred, std::unique_ptr<Notifier> fallback);

  void show(const Notification& notification, Failed failed) override;
  void withdraw(const std::string& group) override;
  void on_activated(std::function<void(Activation)> handler) override;

 private:
  Notifier& current();

  Maker make_preferred_;
  std::mutex lock_;
  std::unique_ptr<Notifier> preferred_;
  std::unique_ptr<Notifier> fallback_;
  std::function<void(Activation)> handler_;
};

}  // namespace murra::shell::win32
