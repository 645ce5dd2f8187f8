#pragma once

#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace murra::shell {

// UTS #46 ToASCII of a UTF-8 domain as web addresses use it: non-transitional, with the bidi and
// joiner rules, and without the hyphen, STD3 and DNS length rules. The platform's library does
// the Unicode work (idna/idna_<platform>.cpp).
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace murra::shell
