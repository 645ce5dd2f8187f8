#pragma once

// The user messages between the window and its web process extension: a page's call (its JSON
// text, a GVariant string) goes as kCallMessage, and its answer comes back as kAnswerMessage.
namespace murra::shell::gtk::page {

inline constexpr const char* kCallMessage = "murra.call";
inline constexpr const char* kAnswerMessage = "murra.answer";

}  // namespace murra::shell::gtk::page
