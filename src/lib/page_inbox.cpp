#include "lib/page_inbox.hpp"

#include "lib/main_window.hpp"

namespace murra {

void PageInbox::deliver(shell::App& app, PageEvent event, std::string json, Delivery how) {
  {
    std::lock_guard guard(lock_);
    auto& queue = waiting_[event];
    queue.push_back(std::move(json));
    while (queue.size() > how.keep) queue.pop_front();
  }
  if (how.bring_forward) show_main_window(app, std::move(how.activation_token));
  dispatch_page_event(app, event);
}

std::optional<std::string> PageInbox::take(PageEvent event) {
  std::lock_guard guard(lock_);
  auto found = waiting_.find(event);
  if (found == waiting_.end() || found->second.empty()) return std::nullopt;
  std::string value = std::move(found->second.front());
  found->second.pop_front();
  return value;
}

}  // namespace murra
