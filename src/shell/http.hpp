#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murra::shell {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  // For the whole exchange, connection and body included; none means no limit.
  std::optional<std::chrono::milliseconds> time_limit;
  // The most body bytes taken: a longer body ends the transfer as it passes the mark and fails
  // the request; none means no limit.
  std::optional<std::size_t> body_limit;
};

struct HttpResponse {
  int status = 0;
  std::string reason;               // as the server sent it; empty over HTTP/2
  std::vector<HttpHeader> headers;  // of the final response, after redirects
  std::vector<std::uint8_t> body;   // the whole body in one buffer
};

struct HttpError {
  std::string text;
  // The status line of the final response when the failure came while its body was read;
  // 0 when no response arrived (connection, TLS, time limit before the headers).
  int status = 0;
  // That response's headers, when status is set: a refused answer may still say when to return.
  std::vector<HttpHeader> headers = {};
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// The failure's text when a body passes the request's limit.
std::string body_limit_text(std::size_t limit);

// GET requests over HTTPS only with the system's certificate checks always on, no proxy,
// redirects to https followed (at most 10); an http address or a redirect to one fails. One request
// at a time per client; clients may run in parallel.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResult get(const HttpRequest& request) = 0;
};

struct HttpOptions {
  // One more trusted certificate authority (PEM). Honoured by test builds only.
  std::filesystem::path extra_ca_file;
};

// The platform's client. Test builds trust the build's test authority unless options name one.
std::unique_ptr<HttpClient> make_http_client(const HttpOptions& options = {});

// The one more authority that a client trusts beside the system's: none outside test builds;
// there, the one the options name, or else the build's test authority (empty when it has none).
std::filesystem::path extra_trusted_authority(const HttpOptions& options);

// The standard reason phrase of a status code, or empty when the code has none.
std::string_view standard_reason_phrase(int status);

// "404 Not Found"; the code alone when it has no standard phrase.
std::string status_text(int status);

// A Content-Length value as plain decimal ASCII (a leading "+" allowed) that fits 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace murra::shell
