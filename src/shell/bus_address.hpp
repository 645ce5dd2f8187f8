#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murra::shell {

// The socket file of a D-Bus address of the one form `unix:path=…` (its escapes undone), the
// only kind whose return a program can watch for; none for abstract sockets, other transports,
// lists of addresses or a malformed value.
std::optional<std::string> bus_socket_file(std::string_view address);

}  // namespace murra::shell
