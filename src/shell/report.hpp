#pragma once

#include <functional>
#include <string_view>

#include "shell/error.hpp"

namespace murra {

// The one place that writes the program's own lines to standard error: a fixed phrase, the
// error's text and a line break, written in one piece so that lines from threads never mix. A text
// longer than 4 KiB is cut there, at a character's edge, and ends with "… (N more bytes)".
void report(std::string_view phrase, std::string_view text);
inline void report(std::string_view phrase, const Error& error) {
  report(phrase, error.text);
}

// Unit tests take the lines instead of standard error; an empty function gives them back.
void set_report_sink(std::function<void(std::string_view line)> sink);

}  // namespace murra
