#include "shell/machine_identity.hpp"

#include <fstream>
#include <iterator>

namespace murra::shell {

std::optional<std::string> read_machine_id(std::span<const std::filesystem::path> files) {
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    // An id is 32 characters; a few hundred bytes is enough to see it, whatever the file holds.
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
  }
  return std::nullopt;
}

}  // namespace murra::shell
