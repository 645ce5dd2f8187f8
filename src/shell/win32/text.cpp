/*
 * Converts text between UTF-8 and UTF-16 and words Windows error codes as UTF-8. Both conversions
 * ask the API for the output length first, then fill a string of exactly that size. Error texts
 * arrive as UTF-16 and leave through narrow; hresult_text builds on system_error_text.
 */
#include "shell/win32/text.hpp"

#include <windows.h>

#include <cstdio>

namespace murra::shell::win32 {

std::wstring widen(std::string_view text) {
  // The API treats a zero length as an error, so empty text is answered here.
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

std::string system_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, so LocalFree must follow the copy. Inserts such as %1 stay
  // unexpanded, because no arguments are passed for them.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "system error " + std::to_string(code);
  std::wstring message(buffer, length);
  LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return narrow(message);
}

}  // namespace murra::shell::win32

namespace murra::shell::win32 {

std::string hresult_text(long result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  std::string text = system_error_text(static_cast<unsigned long>(result));
  // This prefix marks the fallback for a code without text; the hexadecimal form then replaces its
  // decimal number.
  if (text.starts_with("system error")) return std::string("error ") + code;
  return text + " (" + code + ")";
}

}  // namespace murra::shell::win32
