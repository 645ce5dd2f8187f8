#include "lib/command_args.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "lib/json_tree.hpp"

namespace murra {
namespace {

template <class Record, std::size_t N>
struct RecordShape {
  const char* name;
  std::array<std::pair<const char*, std::string Record::*>, N> fields;
};

constexpr RecordShape<IncomingCall, 3> kIncomingCall{"IncomingCall",
                                                     {{{"id", &IncomingCall::id},
                                                       {"caller", &IncomingCall::caller},
                                                       {"line", &IncomingCall::line}}}};
constexpr RecordShape<Note, 4> kNote{
    "Note",
    {{{"id", &Note::id}, {"title", &Note::title}, {"body", &Note::body}, {"path", &Note::path}}}};

Result<std::string> read_string(const JsonTree& value) {
  if (!value.is_string())
    return fail("invalid type: " + describe_json(value) + ", expected a string");
  return value.string();
}

template <class Record, std::size_t N>
Result<Record> read_record(const JsonTree& value, const RecordShape<Record, N>& shape) {
  Record record;
  if (const auto* items = value.items()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= items->size()) {
        return fail("invalid length " + std::to_string(items->size()) + ", expected struct " +
                    shape.name + " with " + std::to_string(N) + " elements");
      }
      auto text = read_string((*items)[i]);
      if (!text) return std::unexpected(text.error());
      record.*(shape.fields[i].second) = std::move(*text);
    }
    if (items->size() > N) {
      return fail("invalid length " + std::to_string(items->size()) +
                  ", expected fewer elements in array");
    }
    return record;
  }
  const auto* members = value.members();
  if (members == nullptr) {
    return fail("invalid type: " + describe_json(value) + ", expected struct " + shape.name);
  }
  std::array<bool, N> seen{};
  for (const auto& [key, field_value] : *members) {
    auto field = std::ranges::find_if(shape.fields, [&](const auto& f) { return key == f.first; });
    if (field == shape.fields.end()) continue;  // other keys are ignored
    auto index = static_cast<std::size_t>(field - shape.fields.begin());
    if (seen[index]) return fail(std::string("duplicate field `") + field->first + "`");
    seen[index] = true;
    auto text = read_string(field_value);
    if (!text) return std::unexpected(text.error());
    record.*(field->second) = std::move(*text);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) return fail(std::string("missing field `") + shape.fields[i].first + "`");
  }
  return record;
}

// The value under `key` in the call's argument object; the last one wins if a key repeats.
Result<JsonTree> argument(const shell::Invoke& call, const std::string& key) {
  if (call.bytes_payload) {
    return fail("command " + call.command + " expected a value for key " + key +
                " but the IPC call used a bytes payload");
  }
  auto args = parse_json_tree(call.args_json);
  if (!args) return std::unexpected(args.error());
  std::optional<JsonTree> found;
  if (const auto* members = args->members()) {
    for (const auto& [name, value] : *members) {
      if (name == key) found = value;
    }
  }
  if (!found) return fail("command " + call.command + " missing required key " + key);
  return std::move(*found);
}

template <class T>
Result<T> with_context(Result<T> result, const shell::Invoke& call, const std::string& key) {
  if (result) return result;
  return fail("invalid args `" + key + "` for command `" + call.command +
              "`: " + result.error().text);
}

template <class Record, std::size_t N>
Result<Record> read_record_arg(const shell::Invoke& call, const std::string& key,
                               const RecordShape<Record, N>& shape) {
  auto value = argument(call, key);
  Result<Record> record =
      value ? read_record(*value, shape) : Result<Record>(std::unexpected(value.error()));
  return with_context(std::move(record), call, key);
}

}  // namespace

Result<IncomingCall> read_incoming_call_arg(const shell::Invoke& call) {
  return read_record_arg(call, "call", kIncomingCall);
}

Result<Note> read_note_arg(const shell::Invoke& call) {
  return read_record_arg(call, "note", kNote);
}

Result<std::string> read_id_arg(const shell::Invoke& call) {
  auto value = argument(call, "id");
  return with_context(
      value ? read_string(*value) : Result<std::string>(std::unexpected(value.error())), call,
      "id");
}

}  // namespace murra
