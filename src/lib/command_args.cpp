/*
 * Turns the JSON arguments of a page's command into typed values, or into the error text that the
 * page's call rejects with. The public readers mostly go through `read_arg`, which parses the
 * text, finds the key and puts the argument's name in front of a reader's error. The small readers
 * below it check one value each and know nothing of the command. `read_theme_args` goes its own
 * way, because it tolerates argument text that the others refuse.
 */
#include "lib/command_args.hpp"

#include <algorithm>
#include <array>

#include "lib/settings.hpp"
#include "shell/json.hpp"

namespace murra {
namespace {

// Ties a record's JSON keys to its string members, so that one reader serves several record types.
// The order of the fields matters: it is the order in which the array form is read.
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

Result<std::string> read_string(JsonValue value) {
  if (!value.is_string())
    return fail("invalid type: " + describe_json(value) + ", expected a string");
  return value.string();
}

// Accepts a record as an object or as an array of its fields in order, and needs every field as a
// string in both forms. The array ["7", "Ann"] for `IncomingCall` fails at index 2 with "invalid
// length 2, expected struct IncomingCall with 3 elements".
template <class Record, std::size_t N>
Result<Record> read_record(JsonValue value, const RecordShape<Record, N>& shape) {
  Record record;
  if (value.is_array()) {
    const std::size_t size = value.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= size) {
        return fail("invalid length " + std::to_string(size) + ", expected struct " + shape.name +
                    " with " + std::to_string(N) + " elements");
      }
      auto text = read_string(value[i]);
      if (!text) return std::unexpected(text.error());
      record.*(shape.fields[i].second) = std::move(*text);
    }
    // Checked after the elements, so a wrong type among the first N is reported ahead of the
    // surplus length.
    if (size > N) {
      return fail("invalid length " + std::to_string(size) + ", expected fewer elements in array");
    }
    return record;
  }
  if (!value.is_object()) {
    return fail("invalid type: " + describe_json(value) + ", expected struct " + shape.name);
  }
  // One flag per field, at the field's index in the shape: it catches a repeated key during the
  // walk and a missing one after it.
  std::array<bool, N> seen{};
  for (const auto& [key, field_value] : value.members()) {
    auto field = std::ranges::find_if(shape.fields, [&](const auto& f) { return key == f.first; });
    if (field == shape.fields.end()) continue;  // other keys are ignored
    auto index = static_cast<std::size_t>(field - shape.fields.begin());
    if (seen[index]) return fail(std::string("duplicate field `") + field->first + "`");
    seen[index] = true;
    auto text = read_string(field_value);
    if (!text) return std::unexpected(text.error());
    record.*(field->second) = std::move(*text);
  }
  // Goes in shape order, so the first missing field of the shape is named, whatever order the page
  // wrote.
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) return fail(std::string("missing field `") + shape.fields[i].first + "`");
  }
  return record;
}

// Bounds on what a page can make the ring choice hold: the number of outputs, and the bytes (not
// characters) in one output id.
constexpr std::size_t kMostOutputs = 16;
constexpr std::size_t kLongestOutputId = 256;

// The string "all" sets the flag and leaves the list empty; an array fills the list and leaves the
// flag alone. The length is checked before any element is copied.
Result<void> read_outputs(JsonValue value, CallRing& ring) {
  constexpr const char* kExpected = ", expected \"all\" or an array of strings";
  if (value.is_string()) {
    if (value.string() == "all") {
      ring.all = true;
      return {};
    }
    return fail("invalid value: " + describe_json(value) + kExpected);
  }
  if (!value.is_array()) return fail("invalid type: " + describe_json(value) + kExpected);
  if (value.size() > kMostOutputs) {
    return fail("invalid length " + std::to_string(value.size()) + ", expected at most " +
                std::to_string(kMostOutputs) + " outputs");
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto item = value[i];
    if (!item.is_string()) return fail("invalid type: " + describe_json(item) + kExpected);
    if (item.string().size() > kLongestOutputId) {
      return fail("invalid value: an output id longer than " + std::to_string(kLongestOutputId) +
                  " bytes");
    }
    ring.outputs.push_back(item.string());
  }
  return {};
}

// JSON numbers arrive as one of three types, so a volume written as 1 is taken as well as 1.0.
Result<void> read_volume(JsonValue value, CallRing& ring) {
  constexpr const char* kExpected = ", expected a volume from 0.0 to 1.0";
  double volume = 0;
  if (const auto* d = value.get_if<double>()) {
    volume = *d;
  } else if (const auto* u = value.get_if<std::uint64_t>()) {
    volume = static_cast<double>(*u);
  } else if (const auto* i = value.get_if<std::int64_t>()) {
    volume = static_cast<double>(*i);
  } else {
    return fail("invalid type: " + describe_json(value) + kExpected);
  }
  // Written as a negated range test so that a NaN, which fails both comparisons, is refused too.
  if (!(volume >= 0.0 && volume <= 1.0))
    return fail("invalid value: " + describe_json(value) + kExpected);
  ring.volume = static_cast<float>(volume);
  return {};
}

// Null means no ring choice, while an empty object gives a choice with the default values of
// `CallRing`.
Result<std::optional<CallRing>> read_ring(JsonValue value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object())
    return fail("invalid type: " + describe_json(value) + ", expected struct Ring");
  CallRing ring;
  bool seen_outputs = false, seen_volume = false;
  for (const auto& [key, field] : value.members()) {
    // Points at the flag of the key in hand; null marks a key that is not known here.
    bool* seen = key == "outputs" ? &seen_outputs : key == "volume" ? &seen_volume : nullptr;
    if (!seen) continue;  // other keys are ignored
    if (*seen) return fail("duplicate field `" + key + "`");
    *seen = true;
    // The key has been marked as seen by now, so a null followed by a real value still counts as a
    // duplicate.
    if (field.is_null()) continue;  // the same as absent
    auto read = key == "outputs" ? read_outputs(field, ring) : read_volume(field, ring);
    if (!read) return std::unexpected(read.error());
  }
  return ring;
}

// Reads the value under `key` in the call's argument object with `read`; the last one wins if
// a key repeats. A failure is put in the argument error's words. With `optional`, an absent key
// is read as null.
template <class T, class Read>
Result<T> read_arg(const shell::Invoke& call, const std::string& key, Read read,
                   bool optional = false) {
  // Wrapped in a lambda so that its several ways to fail leave through one place, where the prefix
  // is added. The parsed tree ends with the lambda, so what `read` returns must own its data.
  auto result = [&]() -> Result<T> {
    if (call.bytes_payload) {
      return fail("command " + call.command + " expected a value for key " + key +
                  " but the IPC call used a bytes payload");
    }
    auto args = parse_json(call.args_json);
    if (!args) return std::unexpected(args.error());
    auto value = args->root().find_last(key);
    if (!value && optional) {
      // A null value stands in for the absent key, so an optional argument's reader has to accept
      // null.
      JsonTree null;
      return read(null.root());
    }
    if (!value) return fail("command " + call.command + " missing required key " + key);
    return read(*value);
  }();
  if (result) return result;
  return fail("invalid args `" + key + "` for command `" + call.command +
              "`: " + result.error().text);
}

}  // namespace

Result<IncomingCall> read_incoming_call_arg(const shell::Invoke& call) {
  return read_arg<IncomingCall>(call, "call",
                                [](JsonValue value) { return read_record(value, kIncomingCall); });
}

Result<std::optional<CallRing>> read_ring_arg(const shell::Invoke& call) {
  return read_arg<std::optional<CallRing>>(call, "ring", read_ring, true);
}

Result<Note> read_note_arg(const shell::Invoke& call) {
  return read_arg<Note>(call, "note", [](JsonValue value) { return read_record(value, kNote); });
}

Result<std::string> read_id_arg(const shell::Invoke& call) {
  return read_arg<std::string>(call, "id", read_string);
}

Result<shell::Badge> read_badge_arg(const shell::Invoke& call) {
  // Null gives the flag and an unsigned integer the count; a string, a negative number or a
  // fraction ends in the error.
  return read_arg<shell::Badge>(call, "count", [](JsonValue value) -> Result<shell::Badge> {
    if (value.is_null()) return shell::Badge::flagged();
    if (const auto* n = value.get_if<std::uint64_t>()) return shell::Badge::counted(*n);
    return fail("invalid type: " + describe_json(value) +
                ", expected a non-negative integer or null");
  });
}

// A label that is not a string falls back to the main window, but a value that is neither null,
// "light" nor "dark" is an error.
Result<ThemeArgs> read_theme_args(const shell::Invoke& call) {
  ThemeArgs args{kMainWindowLabel, shell::Theme::system};
  // The command asks nothing of its argument text: bytes, malformed text or a value that is no
  // object all mean the main window and the system's choice.
  if (call.bytes_payload) return args;
  auto tree = parse_json(call.args_json);
  if (!tree) return args;
  const JsonValue root = tree->root();
  if (auto label = root.find_last("label"); label && label->is_string())
    args.label = label->string();
  auto value = root.find_last("value");
  if (!value || value->is_null()) return args;
  if (value->is_string() && value->string() == "light") {
    args.theme = shell::Theme::light;
  } else if (value->is_string() && value->string() == "dark") {
    args.theme = shell::Theme::dark;
  } else {
    // A string is quoted as it stands and other values as JSON, so 5 gives "unknown variant `5`".
    return fail("invalid args `value` for command `set_theme`: unknown variant `" +
                (value->is_string() ? value->string() : write_json(*value)) +
                "`, expected `light` or `dark`");
  }
  return args;
}

}  // namespace murra
