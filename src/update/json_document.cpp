/*
 * Builds a JSON value from parser events while noting objects that name the same key twice.
 * parse_json_document runs the parser over a Builder, whose frame stack mirrors the containers
 * open at that moment. Each value goes into the top frame's container, and a container also gets a
 * frame of its own until its end event pops it. A handler that returns false stops the parse.
 */
#include "update/json_document.hpp"

#include <set>
#include <vector>

namespace murra::update {
namespace {

using nlohmann::json;

// Deep enough for any feed document, shallow enough that recursion over the value stays safe.
constexpr size_t kMaxDepth = 256;

// Without escaping, the key "a/b" would give the same pointer as a key "b" inside "a"; here it
// becomes "a~1b".
std::string escape_pointer_token(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

class Builder final : public nlohmann::json_sax<json> {
 public:
  explicit Builder(JsonDocument& doc) : doc_(doc) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    // emplace leaves an existing entry alone, so later repeats in the same object do not replace
    // the first: {"x":{"a":1,"a":2}} records "/x" -> "a". In the tree itself the later value
    // overwrites the earlier one.
    if (!f.keys.insert(k).second) doc_.repeated_keys.emplace(f.pointer, k);
    f.pending_key = k;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    // Points into the tree under doc_. It stays valid because only the innermost open container
    // grows, so no array can reallocate while one of its elements has a frame.
    json* container;
    std::string pointer;
    std::set<std::string> keys;
    std::string pending_key;
  };

  // Places a value in the current container; returns where it went and its pointer.
  json* place(json value, std::string* pointer) {
    if (frames_.empty()) {
      doc_.value = std::move(value);
      if (pointer) pointer->clear();
      return &doc_.value;
    }
    Frame& f = frames_.back();
    if (f.container->is_object()) {
      if (pointer) *pointer = f.pointer + "/" + escape_pointer_token(f.pending_key);
      json& slot = (*f.container)[f.pending_key];
      slot = std::move(value);
      return &slot;
    }
    // The size before the push is the new element's index, so the first element gets "/0".
    if (pointer) *pointer = f.pointer + "/" + std::to_string(f.container->size());
    f.container->push_back(std::move(value));
    return &f.container->back();
  }

  bool put(json value) {
    place(std::move(value), nullptr);
    return true;
  }

  bool open(json empty) {
    // Up to 256 containers may be open at once; the next one ends the parse before it is placed.
    // The parser reports no error of its own for this, so the message is set here.
    if (frames_.size() >= kMaxDepth) {
      error_ = "the JSON value is nested too deeply";
      return false;
    }
    std::string pointer;
    json* slot = place(std::move(empty), &pointer);
    frames_.push_back(Frame{slot, std::move(pointer), {}, {}});
    return true;
  }

  JsonDocument& doc_;
  std::vector<Frame> frames_;
  std::string error_;
};

}  // namespace

Result<JsonDocument> parse_json_document(std::string_view text) {
  JsonDocument doc;
  Builder builder(doc);
  // The last two arguments make text after the value an error and refuse comments.
  const bool ok =
      json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
  if (!ok) {
    return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return doc;
}

}  // namespace murra::update
