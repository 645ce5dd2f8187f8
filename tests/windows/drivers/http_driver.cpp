// One GET through the platform's HTTPS client. Usage: http_driver URL CA_FILE LIMIT_MS [BODY_LIMIT]
// Prints "status N", "reason R", "bytes M" on success, or "error S TEXT" (S: the status that
// came before the failure, 0 when none).
#include <windows.h>

#include <iostream>

#include "shell/http.hpp"
#include "shell/win32/text.hpp"

using murra::shell::win32::narrow;

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 64;
  murra::shell::HttpOptions options;
  options.extra_ca_file = argv[2];
  auto client = murra::shell::make_http_client(options);
  murra::shell::HttpRequest request;
  request.url = narrow(argv[1]);
  request.time_limit = std::chrono::milliseconds(_wtoi(argv[3]));
  if (argc > 4) request.body_limit = static_cast<std::size_t>(_wtoi64(argv[4]));
  auto response = client->get(request);
  if (!response) {
    std::cout << "error " << response.error().status << ' ' << response.error().text << std::endl;
    return 0;
  }
  std::cout << "status " << response->status << "\nreason " << response->reason << "\nbytes "
            << response->body.size() << std::endl;
  return 0;
}
