/*
 * Turns a page's message into a native call and the call's outcome into the text that settles the
 * page's promise. The script assembled here numbers each call and holds its promise until an
 * answer with that number comes back. On the native side a message is read, its call goes to the
 * sink, and the reply carries the same id. Reading tries a strict one-pass scanner first and falls
 * back to the full JSON parser when the scanner declines, so the scanner may refuse freely but
 * must not accept a text that the parser would read differently.
 */
#include "shell/bridge_protocol.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "shell/json.hpp"

namespace murra::shell {
namespace {

// The part of the page's script that every transport shares. `window.murra` is fixed and
// frozen; each call waits for the answer with its id.
constexpr std::string_view kPageScriptStart = "(() => {\n";
// Needs `listen`, `send`, `pageApiOrigins` and `pageApiSchemes` declared before it in the same
// function scope. Arguments become JSON text inside the JSON envelope: {a: 1} travels as the
// string "{\"a\":1}", which the native side passes on unparsed. Binary arguments send null with
// `bytes` set. An argument that JSON.stringify turns into undefined, such as a function, leaves
// `args` out, and the reader then supplies {}.
constexpr std::string_view kPageScriptEnd = R"js(
  // The engine's own writer, taken before any page script runs: whatever a page does to
  // JSON.stringify, a call's text escapes every lone surrogate and NUL, and so may leave as the
  // engine's UTF-8.
  const stringify = JSON.stringify;
  const pending = new Map();
  let next = 0;
  listen((text) => {
    let reply;
    try { reply = JSON.parse(text); } catch (error) { return; }
    if (!reply || reply.murra !== 1) return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    const value = reply.value === undefined ? null : JSON.parse(reply.value);
    reply.ok ? call.resolve(value) : call.reject(value);
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = ++next;
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    let text;
    try {
      text = bytes ? null : JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      reject(String(error));
      return;
    }
    pending.set(id, { resolve, reject });
    send(stringify({ murra: 1, id, command: String(command), args: text, bytes }));
  });
  Object.defineProperty(window, 'murra', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false });
  // The Badging API on the badge command, in place of any the engine has, for the pages that may
  // call it; others keep what the engine gives them. `contents` is read as WebIDL reads an
  // [EnforceRange] unsigned long long; a value it refuses rejects the promise.
  if (!pageApiOrigins.includes(location.origin) && !pageApiSchemes.includes(location.protocol)) {
    return;
  }
  const badge = (count) => invoke('set_badge', { count }).then(() => undefined);
  const refuse = (why) => Promise.reject(
    new TypeError("Failed to execute 'setAppBadge' on 'Navigator': " + why));
  const badging = {
    setAppBadge() {
      const contents = arguments[0];
      if (contents === undefined) return badge(null);
      let count;
      try { count = +contents; } catch (error) { return Promise.reject(error); }
      if (!Number.isFinite(count)) return refuse('the value is not a finite number.');
      count = Math.trunc(count);
      if (count < 0 || count > Number.MAX_SAFE_INTEGER) {
        return refuse('the value is outside the range of unsigned long long.');
      }
      return badge(count);
    },
    clearAppBadge() { return badge(0); },
  };
  for (const name of ['setAppBadge', 'clearAppBadge']) {
    try {
      Object.defineProperty(Navigator.prototype, name,
        { value: badging[name], writable: true, enumerable: true, configurable: true });
    } catch (error) {}
  }
})();)js";

constexpr const char* kInternalFailure = "the command failed inside Murra";

// A parsed number may be held in any of three types; all become a double, so 1 and 1.0 compare
// alike. Null when the value is no number.
std::optional<double> number_of(JsonValue value) {
  if (const auto* number = value.get_if<double>()) return *number;
  if (const auto* number = value.get_if<std::int64_t>()) return static_cast<double>(*number);
  if (const auto* number = value.get_if<std::uint64_t>()) return static_cast<double>(*number);
  return std::nullopt;
}

}  // namespace

// The lists are written first, then the transport verbatim as code, then the part that uses both.
// A scheme list holding app: becomes `const pageApiSchemes = ["app:"];`, and an empty list becomes
// [], which matches no page.
std::string bridge_page_script(std::string_view transport, const PageApiScope& scope) {
  std::string script(kPageScriptStart);
  auto list = [&script](std::string_view name, const std::vector<std::string>& texts) {
    script.append("  const ").append(name).append(" = [");
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) script += ", ";
      // A JSON string is also a JavaScript literal, so a quote or backslash in the text cannot end
      // it early.
      append_json_string(script, texts[i]);
    }
    script.append("];\n");
  };
  list("pageApiOrigins", scope.origins);
  list("pageApiSchemes", scope.schemes);
  script.append(transport).append(kPageScriptEnd);
  return script;
}

namespace {

// The envelope as the page script writes it, read without building a tree: one flat object of
// plain values (small non-negative integers, strings of printable ASCII with the short escapes,
// true, false, null). Null for anything else, which the full parser then reads: both read every
// plain envelope alike.
class PlainEnvelope {
 public:
  // `kind` says which member counts. When a key repeats, the others may keep an earlier value:
  // after "args":"x","args":null the text is still x, so test `kind` before reading.
  struct Field {
    enum class Kind { absent, number, string, flag, null } kind = Kind::absent;
    double number = 0;
    std::string text;
    bool flag = false;
  };
  Field murra, id, command, args, bytes;

  // Succeeds only if the whole text is one object with at least one member and nothing but space
  // after it. Values of unknown keys go through the same scan into `ignored`, so a nested object
  // under any key sends the message to the full parser.
  static std::optional<PlainEnvelope> read(std::string_view text) {
    PlainEnvelope out;
    PlainEnvelope::Reader in{text};
    if (!in.eat('{')) return std::nullopt;
    std::string key;
    Field ignored;
    do {
      // `string` expects the cursor on the quote itself; unlike `eat` and `value` it skips no
      // space.
      in.skip_space();
      if (!in.string(key) || !in.eat(':')) return std::nullopt;
      Field& field = key == "murra"     ? out.murra
                     : key == "id"      ? out.id
                     : key == "command" ? out.command
                     : key == "args"    ? out.args
                     : key == "bytes"   ? out.bytes
                                        : ignored;
      if (!in.value(field)) return std::nullopt;  // a later key of the same name wins
    } while (in.eat(','));
    if (!in.eat('}')) return std::nullopt;
    in.skip_space();
    if (!in.done()) return std::nullopt;
    return out;
  }

 private:
  // A cursor over the message, with `at` never beyond the end. A failed `string` or `value` may
  // leave it part way through a token, so the caller gives up instead of trying another reading.
  struct Reader {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at == text.size(); }
    void skip_space() {
      while (at < text.size() &&
             (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
        ++at;
      }
    }
    bool eat(char c) {
      skip_space();
      if (at == text.size() || text[at] != c) return false;
      ++at;
      return true;
    }
    bool string(std::string& out) {
      if (at == text.size() || text[at] != '"') return false;
      ++at;
      out.clear();
      while (at < text.size()) {
        std::size_t run = at;
        while (run < text.size() && text[run] != '"' && text[run] != '\\' &&
               static_cast<unsigned char>(text[run]) >= 0x20 &&
               static_cast<unsigned char>(text[run]) < 0x7f) {
          ++run;
        }
        out.append(text.substr(at, run - at));
        at = run;
        if (at == text.size()) return false;
        const char c = text[at++];
        if (c == '"') return true;
        // A backslash as the last byte is refused here as well, which keeps the read of the escape
        // letter below within the text.
        if (c != '\\' || at == text.size()) return false;  // a control or non-ASCII byte
        // The short escapes; \u escapes are the full parser's.
        constexpr std::string_view kEscapes = "\"\\/bfnrt";
        // Paired with kEscapes by position, so both must keep the same order and length: n is at
        // index 5 there, and index 5 here is the line feed.
        constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
        const auto escape = kEscapes.find(text[at++]);
        if (escape == std::string_view::npos) return false;
        out += kMeanings[escape];
      }
      return false;
    }
    // Does not look at what follows the word: truex passes here, and the caller then fails to find
    // a comma or closing brace.
    bool literal(std::string_view word) {
      if (text.substr(at, word.size()) != word) return false;
      at += word.size();
      return true;
    }
    bool value(Field& field) {
      skip_space();
      if (at == text.size()) return false;
      const char c = text[at];
      if (c == '"') {
        field.kind = Field::Kind::string;
        return string(field.text);
      }
      if (c >= '0' && c <= '9') {
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        const std::size_t digits = at - start;
        // JSON allows no leading zero, so 01 is refused. Fifteen digits at most, 999999999999999,
        // stay below 2^53: they fit the integer and convert to double exactly, which is why the
        // result of from_chars needs no check.
        if ((c == '0' && digits > 1) || digits > 15) return false;
        if (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E')) {
          return false;
        }
        std::uint64_t number = 0;
        std::from_chars(text.data() + start, text.data() + at, number);
        field.kind = Field::Kind::number;
        field.number = static_cast<double>(number);
        return true;
      }
      for (bool flag : {true, false}) {
        if (literal(flag ? "true" : "false")) {
          field.kind = Field::Kind::flag;
          field.flag = flag;
          return true;
        }
      }
      if (literal("null")) {
        field.kind = Field::Kind::null;
        return true;
      }
      return false;  // an object, an array, a negative or any other number
    }
  };
};

// The label and address come by reference and are moved from only after every check has passed. On
// null they are untouched, and read_bridge_call still needs them for the full reading.
std::optional<BridgeCall> plain_bridge_call(std::string_view message, std::string& window_label,
                                            std::string& page_url) {
  using Kind = PlainEnvelope::Field::Kind;
  auto envelope = PlainEnvelope::read(message);
  // A plain text that is no call is left to the full reading, which refuses it.
  if (!envelope || envelope->murra.kind != Kind::number || envelope->murra.number != 1 ||
      envelope->id.kind != Kind::number || envelope->command.kind != Kind::string) {
    return std::nullopt;
  }
  BridgeCall out;
  out.id = envelope->id.number;
  out.invoke.command = std::move(envelope->command.text);
  out.invoke.window_label = std::move(window_label);
  out.invoke.page_url = std::move(page_url);
  out.invoke.bytes_payload = envelope->bytes.kind == Kind::flag && envelope->bytes.flag;
  // Null, as sent with binary arguments, and a missing or non-string `args` all give an empty
  // object.
  out.invoke.args_json =
      envelope->args.kind == Kind::string ? std::move(envelope->args.text) : std::string("{}");
  return out;
}

}  // namespace

std::optional<BridgeCall> read_bridge_call(std::string_view message, std::string window_label,
                                           std::string page_url) {
  // Every call of the page script takes the quick way.
  if (auto plain = plain_bridge_call(message, window_label, page_url)) return plain;
  auto tree = parse_json(message);
  if (!tree) return std::nullopt;
  auto call = tree->root();
  // Where a key repeats, the last one counts, as in the page's own JSON.parse.
  auto marker = call.find_last("murra");
  auto id = call.find_last("id");
  auto command = call.find_last("command");
  auto marker_number = marker ? number_of(*marker) : std::nullopt;
  auto id_number = id ? number_of(*id) : std::nullopt;
  if (!marker_number || *marker_number != 1 || !id_number || !command || !command->is_string()) {
    return std::nullopt;
  }
  BridgeCall out;
  out.id = *id_number;
  out.invoke.command = command->string();
  out.invoke.window_label = std::move(window_label);
  out.invoke.page_url = std::move(page_url);
  auto bytes = call.find_last("bytes");
  const bool* flag = bytes ? bytes->get_if<bool>() : nullptr;
  out.invoke.bytes_payload = flag != nullptr && *flag;
  auto args = call.find_last("args");
  out.invoke.args_json = args && args->is_string() ? args->string() : "{}";
  return out;
}

// The value is JSON text wrapped in a JSON string: call 7 with the result true gives
// {"murra":1,"id":7,"ok":true,"value":"true"}.
std::string bridge_reply(double id, const InvokeResult& result) {
  // Written out by hand, as it runs for every call.
  std::string reply = R"({"murra":1,"id":)";
  // Whole ids below 2^53 in magnitude are printed as integers, 7 and not 7.0. The size test comes
  // first because it keeps the cast in range and also turns away NaN and infinity; 24 characters
  // hold the sign and at most 16 digits.
  if (std::abs(id) < 0x1p53 && id == std::trunc(id)) {
    char digits[24];
    reply.append(digits,
                 std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(id)).ptr);
  } else {
    reply += nlohmann::json(id).dump();
  }
  reply += result ? R"(,"ok":true,"value":)" : R"(,"ok":false,"value":)";
  // Text that is not UTF-8 is carried with U+FFFD rather than refused.
  append_json_string(reply, result ? *result : result.error());
  reply += '}';
  return reply;
}

std::optional<std::string> answer_bridge_message(std::string_view message, std::string window_label,
                                                 std::string page_url, const InvokeSink& sink) {
  auto call = read_bridge_call(message, std::move(window_label), std::move(page_url));
  if (!call) return std::nullopt;
  InvokeResult result;
  try {
    result = sink(std::move(call->invoke));
  } catch (...) {
    // The page runs JSON.parse on the value, so the fixed text must be quoted as a JSON string;
    // bare words would throw there and leave the promise unsettled.
    result = std::unexpected(json_string(kInternalFailure));
  }
  return bridge_reply(call->id, result);
}

}  // namespace murra::shell
