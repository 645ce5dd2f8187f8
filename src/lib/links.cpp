/*
 * Turns the text of a tel:, callto: or murra: link into a number to call or a page path, and turns
 * that result into JSON for the page. link_of_start looks for a link among the program's arguments
 * and hands it to read_link, which picks the form by its prefix. The call forms share read_call,
 * which splits off the parameters, decodes the pieces it needs and checks the number. Failures
 * come back as short fixed reasons, which link_of_start reports. No state is kept between calls.
 */
#include "lib/links.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "notify/notes.hpp"
#include "shell/json.hpp"
#include "shell/report.hpp"

namespace murra {
namespace {

constexpr std::size_t kNumberDigits = 32;
constexpr std::size_t kExtensionDigits = 16;

// Lowers the case of `text` alone, so `prefix` must be given in lower case: "TEL:1" matches
// "tel:", but a prefix of "TEL:" would match nothing.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Works in one pass, so a decoded percent sign is not read again: "%2541" gives "%41". A plus
// stays a plus, which global numbers depend on.
Result<std::string> percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both hex digits must lie inside the text. For "%4", i + 2 is 2 and so is the size, so both
    // values become -1 and the link is refused.
    const int high = i + 2 < text.size() ? hex(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex(text[i + 2]) : -1;
    if (high < 0 || low < 0) return fail("it has a broken percent escape");
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Drops the visual separators that numbers are written with, and spaces, which links carry too.
std::string without_separators(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '-' && c != '.' && c != '(' && c != ')' && c != ' ') out += c;
  }
  return out;
}

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Separators go first, so "+49 (30) 12-34" is checked and returned as "+49301234". A leading plus
// makes the number global, which rules out "*" and "#"; a plus in any other place fails the
// character check.
Result<std::string> read_number(std::string_view decoded) {
  const std::string number = without_separators(decoded);
  if (number.empty() || number == "+") return fail("it has no number");
  const bool global = number.front() == '+';
  const std::string_view digits = std::string_view(number).substr(global ? 1 : 0);
  const bool allowed = std::ranges::all_of(digits, [global](char c) {
    return (c >= '0' && c <= '9') || (!global && (c == '*' || c == '#'));
  });
  if (!allowed) return fail("its number has characters that no phone number has");
  const auto count = std::ranges::count_if(digits, [](char c) { return c >= '0' && c <= '9'; });
  if (global && count == 0) return fail("it has no number");
  // Digits alone count towards the limit; a plus, "*" or "#" comes on top.
  if (static_cast<std::size_t>(count) > kNumberDigits) {
    return fail("its number has more than 32 digits");
  }
  return number;
}

// The part after the scheme of tel:, callto: and murra://call/: a number, then parameters.
Result<CallLink> read_call(std::string_view text) {
  // Splits at semicolons before decoding, so an escaped one ("%3B") stays inside its piece instead
  // of starting a parameter. Even empty text yields one piece, which front() below needs.
  std::vector<std::string_view> pieces;
  for (std::size_t from = 0;;) {
    const auto semicolon = text.find(';', from);
    pieces.push_back(
        text.substr(from, semicolon == std::string_view::npos ? semicolon : semicolon - from));
    if (semicolon == std::string_view::npos) break;
    from = semicolon + 1;
  }
  auto number_text = percent_decoded(pieces.front());
  if (!number_text) return std::unexpected(number_text.error());
  auto number = read_number(*number_text);
  if (!number) return std::unexpected(number.error());
  CallLink link{std::move(*number), std::nullopt};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    auto piece = percent_decoded(pieces[i]);
    if (!piece) return std::unexpected(piece.error());
    // phone-context, isub and any other parameter are dropped.
    if (!starts_with_nocase(*piece, "ext=")) continue;
    // The 4 skips "ext=". A later extension replaces an earlier one, and a bad one refuses the
    // whole link rather than being dropped.
    std::string extension = without_separators(std::string_view(*piece).substr(4));
    if (extension.empty() || extension.size() > kExtensionDigits || !all_digits(extension)) {
      return fail("its extension is not 1 to 16 digits");
    }
    link.extension = std::move(extension);
  }
  return link;
}

}  // namespace

bool looks_like_link(std::string_view arg) {
  const auto colon = arg.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(arg.front()))) return false;
  return std::ranges::all_of(arg.substr(0, colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

Result<Link> read_link(std::string_view text) {
  if (text.size() > kLinkCap) return fail("it is longer than 2048 bytes");
  if (starts_with_nocase(text, "tel:")) return read_call(text.substr(4));
  if (starts_with_nocase(text, "callto:")) {
    text.remove_prefix(7);
    if (text.starts_with("//")) text.remove_prefix(2);
    return read_call(text);
  }
  if (starts_with_nocase(text, "murra://call/")) return read_call(text.substr(13));
  if (starts_with_nocase(text, "murra://open/")) {
    // The path as written, its query too; the page reads it as it reads a clicked path.
    std::string path(text.substr(12));
    if (!safe_path(path)) return fail("its path is not a page of this site");
    return PathLink{std::move(path)};
  }
  // Must stay below the two longer murra: prefixes, or it would refuse the links that they accept.
  if (starts_with_nocase(text, "murra:")) return fail("it asks for neither a call nor a page");
  return fail("Murra opens only tel:, callto: and murra: links");
}

std::optional<Link> link_of_start(std::span<const std::string> args) {
  // An empty argument list gives an empty `rest`, for which none_of is true, so the function
  // returns before rest.front() is reached.
  const auto rest = args.size() > 1 ? args.subspan(1) : std::span<const std::string>{};
  if (std::ranges::none_of(rest, [](const std::string& arg) { return looks_like_link(arg); })) {
    return std::nullopt;
  }
  // Counts arguments of every kind, so a link that comes with "--hidden" is turned down too.
  if (rest.size() > 1) {
    report("Couldn't read the link: ", "it came with other arguments");
    return std::nullopt;
  }
  auto link = read_link(rest.front());
  if (!link) {
    report("Couldn't read the link: ", link.error());
    return std::nullopt;
  }
  return *link;
}

// A call without an extension leaves the key out instead of writing null. json_string supplies the
// quotes around the values, so the literals here have none.
std::string link_json(const Link& link) {
  if (const auto* call = std::get_if<CallLink>(&link)) {
    std::string json = R"({"kind":"call","number":)" + json_string(call->number);
    if (call->extension) json += R"(,"extension":)" + json_string(*call->extension);
    return json + "}";
  }
  return R"({"kind":"path","path":)" + json_string(std::get<PathLink>(link).path) + "}";
}

}  // namespace murra
