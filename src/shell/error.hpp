#pragma once

#include <expected>
#include <string>
#include <utility>

namespace murra {

// A failure as a value; `text` is what a user or a log line shows.
struct Error {
  std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

}  // namespace murra
