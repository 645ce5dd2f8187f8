/*
 * Converts a UTF-8 domain to ASCII through ICU's UTS #46 processor, which is opened at the first
 * call and then shared. Trouble shows up in two places: the status code tells that the call itself
 * failed, while bits in the info struct tell what is wrong with the name. The bits that web
 * addresses tolerate are masked off, and what remains becomes a single message.
 */
#include <unicode/uidna.h>

#include <cstdint>
#include <memory>

#include "shell/idna.hpp"

namespace murra::shell {
namespace {

struct Closer {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// ICU's UTS #46 object is immutable and may be shared between threads.
const UIDNA* processor() {
  // A failed opening is cached as null too, so later calls report the feature as unavailable
  // rather than try again.
  static const std::unique_ptr<UIDNA, Closer> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, Closer> made(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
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

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = processor();
  if (!idna) return fail("international domain names are not available");
  // A first guess: 11 bytes of input get a buffer of 108. If that is too small, ICU returns the
  // length it needs and the second pass uses exactly that.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // Must start fresh in each pass: ICU functions do nothing when handed a status that already
    // holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    const int length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    // An exactly full buffer has no room for a terminator; ICU gives only a warning for that,
    // which U_FAILURE lets pass.
    if (U_FAILURE(status)) return fail(std::string("invalid domain name: ") + u_errorName(status));
    if (const auto errors = info.errors & ~kIgnored; errors != 0) return fail(error_text(errors));
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return fail("invalid international domain name");
}

}  // namespace murra::shell
