#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/idna.hpp"

namespace murra::shell {
namespace {

struct Closer {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// ICU's UTS #46 object is immutable and may be shared between threads.
const UIDNA* processor() {
  static const std::unique_ptr<UIDNA, Closer> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Non-transitional both ways: the way back is only for the second look at the bidi rule.
    std::unique_ptr<UIDNA, Closer> made(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                                            UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                                        &status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return idna.get();
}

// ICU always reports these; web addresses check neither hyphens nor DNS lengths.
constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Several bits may be set at once; the first match in this order names the fault.
std::string error_text(std::uint32_t errors) {
  std::string text = "invalid international domain name: ";
  if (errors & (UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL)) {
    return text + "a label starting with xn-- is not valid Punycode";
  }
  if (errors & UIDNA_ERROR_DISALLOWED) return text + "a character that no domain name may hold";
  if (errors & UIDNA_ERROR_LEADING_COMBINING_MARK) return text + "a label starts with a mark";
  if (errors & UIDNA_ERROR_BIDI) return text + "mixes directions against the bidi rule";
  if (errors & (UIDNA_ERROR_CONTEXTJ | UIDNA_ERROR_CONTEXTO_PUNCTUATION)) {
    return text + "a joiner or punctuation out of its context";
  }
  return text + "error " + std::to_string(errors);
}

// The mapped domain with its xn-- labels decoded, as the bidi rule reads it.
std::string unicode_form(const UIDNA* idna, std::string_view domain) {
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int length =
        uidna_nameToUnicodeUTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return {};
}

std::vector<UCharDirection> directions(std::string_view label) {
  std::vector<UCharDirection> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(label.data());
  const auto length = static_cast<int32_t>(label.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U_OTHER_NEUTRAL : u_charDirection(c));
  }
  return out;
}

bool right_to_left(UCharDirection d) {
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
}

// Letters, digits and hyphens, with no hyphen first or last.
bool plain_label(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '-') return false;
  }
  return true;
}

// The six conditions of the bidi rule for one label.
bool meets_bidi_rule(const std::vector<UCharDirection>& label) {
  if (label.empty()) return true;
  const UCharDirection first = label.front();
  if (first != U_LEFT_TO_RIGHT && first != U_RIGHT_TO_LEFT && first != U_RIGHT_TO_LEFT_ARABIC) {
    return false;
  }
  const bool rtl = first != U_LEFT_TO_RIGHT;
  bool european = false, arabic = false;
  for (UCharDirection d : label) {
    european |= d == U_EUROPEAN_NUMBER;
    arabic |= d == U_ARABIC_NUMBER;
    const bool shared = d == U_EUROPEAN_NUMBER || d == U_EUROPEAN_NUMBER_SEPARATOR ||
                        d == U_COMMON_NUMBER_SEPARATOR || d == U_EUROPEAN_NUMBER_TERMINATOR ||
                        d == U_OTHER_NEUTRAL || d == U_BOUNDARY_NEUTRAL ||
                        d == U_DIR_NON_SPACING_MARK;
    const bool allowed =
        rtl ? shared || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER
            : shared || d == U_LEFT_TO_RIGHT;
    if (!allowed) return false;
  }
  if (rtl && european && arabic) return false;
  auto last = label.rbegin();
  while (last != label.rend() && *last == U_DIR_NON_SPACING_MARK) ++last;
  if (last == label.rend()) return false;
  if (rtl) {
    return *last == U_RIGHT_TO_LEFT || *last == U_RIGHT_TO_LEFT_ARABIC ||
           *last == U_EUROPEAN_NUMBER || *last == U_ARABIC_NUMBER;
  }
  return *last == U_LEFT_TO_RIGHT || *last == U_EUROPEAN_NUMBER;
}

// ICU holds every label of a domain with a right-to-left label to the bidi rule, and so refuses
// 1.<Arabic letter>, which web addresses take. What the rule guarantees holds with less, as its
// text says: a label of only letters, digits and hyphens may stand anywhere unless it starts
// with a digit after a right-to-left label (where the digits would be shown as part of that
// text); every other label meets the rule.
bool meets_bidi_rule_for_addresses(std::string_view domain) {
  bool after_rtl = false;
  for (std::size_t start = 0; start <= domain.size();) {
    std::size_t end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    const std::string_view label = domain.substr(start, end - start);
    const auto label_directions = directions(label);
    if (plain_label(label)) {
      if (after_rtl && label.front() >= '0' && label.front() <= '9') return false;
    } else if (!meets_bidi_rule(label_directions)) {
      return false;
    }
    for (UCharDirection d : label_directions) after_rtl |= right_to_left(d);
    start = end + 1;
  }
  return true;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = processor();
  if (!idna) return fail("international domain names are not available");
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return fail(std::string("invalid domain name: ") + u_errorName(status));
    auto errors = info.errors & ~kIgnored;
    if (errors == UIDNA_ERROR_BIDI && meets_bidi_rule_for_addresses(unicode_form(idna, domain))) {
      errors = 0;
    }
    if (errors != 0) return fail(error_text(errors));
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return fail("invalid international domain name");
}

}  // namespace murra::shell
