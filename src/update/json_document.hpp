#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/error.hpp"

namespace murra::update {

// A JSON text as read, with the objects that repeat a key: a plain parse would keep one of the
// values silently, and a document that says two things must not be trusted for either.
struct JsonDocument {
  nlohmann::json value;
  // JSON pointer of each object that repeats a key -> the first repeated key.
  std::map<std::string, std::string> repeated_keys;
};

// Fails with the parser's message when the text is not one JSON value.
Result<JsonDocument> parse_json_document(std::string_view text);

}  // namespace murra::update
