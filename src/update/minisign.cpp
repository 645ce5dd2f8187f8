/*
 * Decodes minisign keys and signatures and checks a package against them. Both arrive as the
 * base64 of a text file whose lines hold base64 again, so the decoders unpack two layers and check
 * lengths before copying fields. verify_package then works in a fixed order: key id, signature
 * over the data, global signature over the trusted comment, and last the version named in that
 * comment. The comment is acted on only after the global signature has proved it.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "update/semver.hpp"

namespace murra::update {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The static runs sodium_init once, even when several threads call this. The library returns 1
// when it was already initialised, so only a negative result is a failure, and a failure is
// remembered for the rest of the process.
bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Standard base64 with padding; whitespace around it is ignored.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  text = trim(text);
  // Room for each full group of four characters plus one spare group: the 56 characters of a
  // 42-byte key get 45 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium can report success after stopping early at a foreign
  // character, so end must also have reached the end of the text. This refuses line breaks inside
  // the base64 too.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Lines as text editors see them: "\n" ends a line, a "\r" before it is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // A final "\n" adds no empty last line, while an empty line in the middle is kept: "a\r\n\nb\n"
  // gives "a", "" and "b". The views point into text, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Everything after the lines that the format defines must be blank.
bool only_blank_after(const std::vector<std::string_view>& lines, size_t count) {
  return std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())),
                     lines.end(), [](std::string_view l) { return trim(l).empty(); });
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64_text) {
  auto file = decode_base64(base64_text);
  if (!file) return fail(std::string(kInvalidEncoding));
  const std::string text = as_text(*file);
  const auto lines = split_lines(text);
  // The first line is free comment text and is not examined; the key is on the second.
  if (lines.size() < 2 || !only_blank_after(lines, 2)) return fail(std::string(kInvalidEncoding));
  auto key = decode_base64(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The exact size is what allows the
  // copies below to use the fixed offsets 2 and 10.
  if (!key || key->size() != 42) return fail(std::string(kInvalidEncoding));
  if ((*key)[0] != 'E' || ((*key)[1] != 'd' && (*key)[1] != 'D')) {
    return fail(std::string(kUnsupported));
  }
  PublicKey out;
  std::copy_n(key->begin() + 2, 8, out.key_id.begin());
  std::copy_n(key->begin() + 10, 32, out.key.begin());
  return out;
}

Result<Signature> decode_signature(std::string_view base64_text) {
  auto file = decode_base64(base64_text);
  if (!file) {
    return fail(
        "The update signature could not be decoded as base64: it must be the whole contents of "
        "the package's signature file");
  }
  const std::string text = as_text(*file);
  const auto lines = split_lines(text);
  if (lines.size() < 4 || !only_blank_after(lines, 4)) return fail(std::string(kInvalidEncoding));
  auto sig = decode_base64(lines[1]);
  // The same layout as the key, with a 64-byte signature after the id: 2 + 8 + 64 = 74.
  if (!sig || sig->size() != 74) return fail(std::string(kInvalidEncoding));
  // The prefix must be present before substr cuts it off below, because the global signature
  // covers the comment without it.
  if (!lines[2].starts_with(kTrustedPrefix)) return fail(std::string(kInvalidEncoding));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail(std::string(kInvalidEncoding));
  Signature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else {
    return fail(std::string(kUnsupported));
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // Copied into a string, since the lines are views into text, which is gone when this call
  // returns.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

Result<void> verify_package(std::span<const std::uint8_t> data, std::string_view signature_text,
                            std::string_view public_key_text, std::string_view announced_version,
                            bool require_signed_version) {
  if (!ensure_sodium()) return fail("the signature library could not be initialised");
  auto key = decode_public_key(public_key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = decode_signature(signature_text);
  if (!sig) return std::unexpected(sig.error());
  // Comparing the ids first reports a wrong key as such, instead of as a failed verification.
  if (key->key_id != sig->key_id) {
    return fail("The signature was created with a different key than the one provided");
  }

  bool good;
  if (sig->prehashed) {
    // crypto_generichash_BYTES_MAX is 64, the full digest length that was signed; a shorter digest
    // would not verify.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    good = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                       key->key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(),
                                       key->key.data()) == 0;
  }
  if (good) {
    // The message is the 64 signature bytes followed by the comment text. This ties the comment to
    // this one signature, so a comment moved over from another signature file fails here.
    std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    good = crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(),
                                       key->key.data()) == 0;
  }
  if (!good) return fail("The signature verification failed");

  // The trusted comment binds the signature to one version, so that a tampered document cannot
  // offer an older, validly signed package as this release.
  std::optional<std::string_view> signed_field;
  std::string_view comment = sig->trusted_comment;
  // Walks the tab-separated fields up to the first that starts with "version:". For
  // "timestamp:1\tversion:1.2.0" the first round drops 12 characters, and the second takes "1.2.0"
  // after the 8 of the prefix.
  while (true) {
    size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with("version:")) {
      signed_field = field.substr(8);
      break;
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  // With no version field there is nothing to compare, so the flag alone decides between refusal
  // and success.
  if (!signed_field) {
    if (require_signed_version) {
      return fail(
          "The update signature does not specify the version it was signed for, which "
          "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
          "`requireSignedVersion`.");
    }
    return {};
  }
  const std::string_view signed_text = strip_leading_v(*signed_field);
  const std::string_view announced_text = strip_leading_v(announced_version);
  auto signed_version = parse_semver(signed_text);
  auto announced = parse_semver(announced_text);
  // Two parsed versions are compared by value. If either text does not parse, the field and the
  // announced version must match character for character, as given before strip_leading_v.
  const bool same = signed_version && announced ? *signed_version == *announced
                                                : *signed_field == announced_version;
  if (!same) {
    return fail("The update was signed for version " + std::string(signed_text) +
                " but the update endpoint announced version " + std::string(announced_version) +
                ". The endpoint response may have been tampered with to force installing a "
                "different release.");
  }
  return {};
}

}  // namespace murra::update
