#include <windows.h>

#include "shell/idna.hpp"

namespace murra::shell {
namespace {

std::string error_text() {
  const DWORD code = GetLastError();
  if (code == ERROR_INVALID_NAME) return "invalid international domain name";
  return "invalid international domain name: error " + std::to_string(code);
}

}  // namespace

// The system's IDNA: on Windows 10 it maps as UTS #46 does; Wine follows IDNA2003, so a few rare
// names come out otherwise there.
Result<std::string> domain_to_ascii(std::string_view domain) {
  const int size = static_cast<int>(domain.size());
  const int wide_length = MultiByteToWideChar(CP_UTF8, 0, domain.data(), size, nullptr, 0);
  if (wide_length <= 0) return fail("invalid international domain name: not UTF-8");
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, domain.data(), size, wide.data(), wide_length);

  const int length = IdnToAscii(0, wide.data(), wide_length, nullptr, 0);
  if (length <= 0) return fail(error_text());
  std::wstring out(static_cast<size_t>(length), L'\0');
  if (IdnToAscii(0, wide.data(), wide_length, out.data(), length) != length) {
    return fail(error_text());
  }
  std::string ascii;
  for (wchar_t c : out) {
    if (c >= 0x80) return fail("invalid international domain name");
    // Labels that were ASCII already pass through as written, upper case included.
    ascii.push_back(static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c));
  }
  return ascii;
}

}  // namespace murra::shell
