#include "shell/install_record.hpp"

namespace murra::shell {

std::string recorded_bundle_type(std::optional<std::string_view> record) {
  if (!record) return "nsis";
  std::string_view text = *record;
  // Written by hand or by an editor, the file may carry a byte-order mark or a line end.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "nsis";
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  return text == "msi" ? "msi" : "nsis";
}

}  // namespace murra::shell
