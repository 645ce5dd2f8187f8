#pragma once

// The user messages between the window and its web process extension: a page's call (its JSON
// text as the engine writes it in UTF-8, a GVariant byte string "ay") goes as kCallMessage, and
// its answer (a GVariant string) comes back as kAnswerMessage.
namespace murra::shell::gtk::page {

inline constexpr const char* kCallMessage = "murra.call";
inline constexpr const char* kAnswerMessage = "murra.answer";

}  // namespace murra::shell::gtk::page
