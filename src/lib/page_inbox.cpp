/*
 * Keeps values for the page under their event and fires the event once the value is in place. One
 * lock guards the values and the last answers, another the first-load state; neither is held while
 * the other is taken or while an event is dispatched.
 */
#include "lib/page_inbox.hpp"

#include "lib/main_window.hpp"

namespace murra {

void PageInbox::store(PageEvent event, std::string json, std::size_t keep) {
  std::lock_guard guard(lock_);
  auto& queue = waiting_[event];
  // With a `keep` of 1 the new value replaces the one that was waiting.
  queue.push_back(std::move(json));
  while (queue.size() > keep) queue.pop_front();
}

void PageInbox::deliver(shell::App& app, PageEvent event, std::string json, Delivery how) {
  store(event, std::move(json), how.keep);
  if (how.bring_forward) show_main_window(app, std::move(how.activation_token));
  dispatch_page_event(app, event);
}

void PageInbox::deliver_at_first_load(PageEvent event, std::string json) {
  store(event, std::move(json), 1);
  std::lock_guard guard(first_load_lock_);
  // After the first load the value is stored without an event, and waits until the page takes it.
  if (!loaded_once_) at_first_load_.push_back(event);
}

void PageInbox::page_loaded(shell::App& app) {
  std::vector<PageEvent> due;
  {
    std::lock_guard guard(first_load_lock_);
    if (loaded_once_) return;
    loaded_once_ = true;
    // Moved out under the lock and dispatched after it is released; later loads return above.
    due.swap(at_first_load_);
  }
  for (auto event : due) dispatch_page_event(app, event);
}

void PageInbox::answered(PageEvent event, std::string json) {
  std::lock_guard guard(lock_);
  auto& entry = answered_[event];
  entry.announced = json;
  entry.answered = std::move(json);
}

void PageInbox::changed(shell::App& app, PageEvent event, std::string json) {
  {
    std::lock_guard guard(lock_);
    auto found = answered_.find(event);
    if (found == answered_.end() || found->second.announced == json) return;
    // Updated even when no event follows. After an answer of A, a change to B fires, a second B
    // does not, a return to A is silent, and another B fires again.
    found->second.announced = json;
    if (found->second.answered == json) return;
  }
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
