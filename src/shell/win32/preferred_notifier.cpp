#include "shell/win32/preferred_notifier.hpp"

namespace murra::shell::win32 {

PreferredNotifier::PreferredNotifier(Maker make_preferred, std::unique_ptr<Notifier> fallback)
    : make_preferred_(std::move(make_preferred)), fallback_(std::move(fallback)) {
  if (auto made = make_preferred_()) preferred_ = std::move(*made);
}

Notifier& PreferredNotifier::current() {
  std::lock_guard guard(lock_);
  if (!preferred_) {
    if (auto made = make_preferred_()) {
      preferred_ = std::move(*made);
      if (handler_) preferred_->on_activated(handler_);
    }
  }
  return preferred_ ? *preferred_ : *fallback_;
}

void PreferredNotifier::show(const Notification& notification, Failed failed) {
  current().show(notification, std::move(failed));
}

void PreferredNotifier::withdraw(const std::string& group) {
  // Either may show the group's notifications: the fall-back until the preferred one came.
  fallback_->withdraw(group);
  std::lock_guard guard(lock_);
  if (preferred_) preferred_->withdraw(group);
}

void PreferredNotifier::on_activated(std::function<void(Activation)> handler) {
  std::lock_guard guard(lock_);
  handler_ = handler;
  // Notes already shown by the fall-back may still be clicked.
  fallback_->on_activated(handler);
  if (preferred_) preferred_->on_activated(std::move(handler));
}

}  // namespace murra::shell::win32
