#pragma once

#include <string>
#include <string_view>

namespace murra::shell::win32 {

// The program's texts are UTF-8; Win32's wide calls take UTF-16. Invalid input becomes U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's message for a Win32 error code, without the trailing line break.
std::string system_error_text(unsigned long code);

}  // namespace murra::shell::win32

namespace murra::shell::win32 {

// An HRESULT as the system words it, with the code in hexadecimal (COM codes often have no text).
std::string hresult_text(long result);

}  // namespace murra::shell::win32
