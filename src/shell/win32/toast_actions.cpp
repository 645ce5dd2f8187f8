/*
 * Issues single-use arguments for toast buttons and turns them back into activations. issue()
 * stores each text with its key and a copy of the notification, take() removes the entry it
 * matches, and forget() drops those of a group; they share issued_ under lock_. is_button() looks
 * at the prefix alone, so true does not mean that take() will find the value.
 */
#include "shell/win32/toast_actions.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace murra::shell::win32 {
namespace {

constexpr std::string_view kPrefix = "action:";
constexpr std::size_t kValueBytes = 16;

}  // namespace

std::vector<std::string> ToastActionValues::issue(const Notification& notification) {
  if (notification.actions.empty() || sodium_init() < 0) return {};
  std::vector<std::string> arguments;
  std::lock_guard guard(lock_);
  for (const auto& action : notification.actions) {
    std::array<unsigned char, kValueBytes> value{};
    randombytes_buf(value.data(), value.size());
    // Two digits for each byte and the terminator: 16 * 2 + 1 = 33 characters.
    std::array<char, kValueBytes * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), value.data(), value.size());
    std::string text(kPrefix);
    text += action.key;
    text += ':';
    text += hex.data();
    arguments.push_back(text);
    // The oldest entry makes room for the new one, and its button then counts as a plain click.
    if (issued_.size() == kKept) issued_.pop_front();
    issued_.push_back({std::move(text), action.key, notification});
  }
  return arguments;
}

bool ToastActionValues::is_button(std::string_view arguments) {
  return arguments.starts_with(kPrefix);
}

Activation ToastActionValues::take(std::string_view arguments) {
  Activation activation{.action = std::string(kClickAction), .input = {}, .notification = {}};
  std::lock_guard guard(lock_);
  // The whole text must match: the key that a value was issued for goes with it.
  auto found = std::ranges::find(issued_, arguments, &Issued::arguments);
  if (found == issued_.end()) return activation;
  activation.action = found->key;
  activation.notification = std::move(found->notification);
  issued_.erase(found);
  return activation;
}

void ToastActionValues::forget(const std::string& group) {
  // An empty group would match the notifications that have no group.
  if (group.empty()) return;
  std::lock_guard guard(lock_);
  std::erase_if(issued_, [&](const Issued& issued) { return issued.notification.group == group; });
}

}  // namespace murra::shell::win32
