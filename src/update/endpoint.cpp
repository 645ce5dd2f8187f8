/*
 * Fills the placeholders of an updater address with the running version and the platform, then
 * parses the result as a URL again.
 */
#include "update/endpoint.hpp"

namespace murra::update {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // The search resumes behind the inserted text, so a value that itself contains the placeholder
    // cannot loop forever.
    at += to.size();
  }
}

}  // namespace

std::string encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    // "+" is 0x2B, so "1.0+5" becomes "1.0%2B5": the high four bits pick "2", the low four "B".
    if (c < 0x20 || c >= 0x7F || c == '+') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Result<Url> expand_endpoint(const Url& endpoint, std::string_view current_version,
                            const Platform& platform) {
  std::string text = endpoint.href;
  const std::string version = encode_version(current_version);
  const std::string bundle = platform.bundle_type.value_or("unknown");
  const std::string_view values[4] = {version, platform.target, platform.arch, bundle};
  // The address may hold its braces percent-encoded or plain, so both spellings are replaced, with
  // the same index for each value.
  const std::string_view encoded[4] = {"%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D",
                                       "%7B%7Barch%7D%7D", "%7B%7Bbundle_type%7D%7D"};
  const std::string_view plain[4] = {"{{current_version}}", "{{target}}", "{{arch}}",
                                     "{{bundle_type}}"};
  for (int i = 0; i < 4; ++i) replace_all(text, encoded[i], values[i]);
  for (int i = 0; i < 4; ++i) replace_all(text, plain[i], values[i]);
  auto url = parse_url(text);
  if (!url) return fail("invalid updater endpoint `" + text + "`: " + url.error().text);
  return url;
}

}  // namespace murra::update
