#pragma once

#include <span>
#include <string>
#include <string_view>

namespace murra::shell {

// One argument of a desktop entry's Exec line, quoted where the entry rules reserve one of its
// characters, with `%` doubled.
std::string desktop_exec_argument(std::string_view arg);

// The value of `Exec=` as it stands in the file: the arguments joined by spaces, with the
// file's own escapes (backslashes doubled, line breaks and tabs as \n, \t, \r) applied.
std::string desktop_exec_value(std::span<const std::string> argv);

// A string key's value as it stands in the file (`TryExec=`, say): the file's own escapes only,
// and a leading space as \s, which a reader would otherwise drop.
std::string desktop_string_value(std::string_view text);

}  // namespace murra::shell
