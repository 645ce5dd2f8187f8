// The feed client's HTTPS: WinHTTP with the system's certificate and host-name checks, which are
// never turned off, no proxy, and one deadline for the whole exchange.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "shell/error.hpp"
#include "shell/http.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell {
namespace {

using Clock = std::chrono::steady_clock;
using win32::narrow;
using win32::widen;

struct Handle {
  HINTERNET raw = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET value) : raw(value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (raw) WinHttpCloseHandle(raw);
  }
};

std::string winhttp_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) {
    std::wstring message(buffer, length);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
      message.pop_back();
    }
    text = narrow(message);
  }
  LocalFree(buffer);
  if (text.empty()) {
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT:
        text = "the operation timed out";
        break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        text = "the server name could not be resolved";
        break;
      case ERROR_WINHTTP_CANNOT_CONNECT:
        text = "could not connect to the server";
        break;
      case ERROR_WINHTTP_CONNECTION_ERROR:
        text = "the connection was reset";
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        text = "the server's certificate was not accepted";
        break;
      case ERROR_WINHTTP_REDIRECT_FAILED:
        text = "the redirect failed";
        break;
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        text = "the address has a scheme other than http or https";
        break;
      case ERROR_WINHTTP_INVALID_URL:
        text = "the address is not valid";
        break;
      default:
        text = win32::system_error_text(code);
        break;
    }
  }
  return text + " (WinHTTP error " + std::to_string(code) + ")";
}

// Test builds only: the test authority joins the user's trusted roots, once per file.
Result<void> trust_test_authority(const std::filesystem::path& file) {
  static std::mutex lock;
  static std::set<std::filesystem::path> trusted;
  std::lock_guard guard(lock);
  if (trusted.contains(file)) return {};
  std::ifstream in(file, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && pem.empty()) return fail("cannot read the test certificate authority");
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return fail("the test certificate authority is not PEM");
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       der.data(), &size, nullptr, nullptr);
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) return fail(win32::system_error_text(GetLastError()));
  BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_USE_EXISTING, nullptr);
  DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added)
    return fail("cannot trust the test certificate authority: " + win32::system_error_text(error));
  trusted.insert(file);
  return {};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::wstring query_text(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

// The headers of the final response, after its status line.
std::vector<HttpHeader> parse_headers(const std::string& raw) {
  std::vector<HttpHeader> headers;
  size_t start = raw.find("\r\n");
  while (start != std::string::npos && start < raw.size()) {
    start += 2;
    size_t end = raw.find("\r\n", start);
    std::string_view line(raw.data() + start,
                          (end == std::string::npos ? raw.size() : end) - start);
    start = end;
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    headers.push_back(HttpHeader{std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1)))});
  }
  return headers;
}

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(std::filesystem::path extra_ca) : extra_ca_(std::move(extra_ca)) {}

  HttpResult get(const HttpRequest& request) override {
    auto failure = [&](std::string detail, int status = 0) {
      return std::unexpected(
          HttpError{"error sending request for url (" + request.url + "): " + detail, status});
    };
    if (!extra_ca_.empty()) {
      if (auto trusted = trust_test_authority(extra_ca_); !trusted)
        return failure(trusted.error().text);
    }
    const std::optional<Clock::time_point> deadline =
        request.time_limit ? std::optional(Clock::now() + *request.time_limit) : std::nullopt;
    // Each blocking step may take only what is left of the whole exchange's time.
    auto remaining_ms = [&]() -> int {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      return static_cast<int>(std::clamp<long long>(left.count(), 1, 0x7fffffff));
    };
    auto out_of_time = [&] { return deadline && Clock::now() >= *deadline; };
    auto timed_out = [&](int status = 0) {
      return failure(winhttp_error_text(ERROR_WINHTTP_TIMEOUT), status);
    };
    // A step cut short by the deadline fails with whatever code the stack gives; say why.
    auto step_failed = [&](int status = 0) {
      const DWORD code = GetLastError();
      // Some stacks pass the socket's own time-out (WSAETIMEDOUT) through.
      if (out_of_time() || code == ERROR_WINHTTP_TIMEOUT || code == 10060) return timed_out(status);
      return failure(winhttp_error_text(code), status);
    };
    auto set_timeouts = [&](HINTERNET handle) {
      if (!deadline) return;
      const int ms = remaining_ms();
      WinHttpSetTimeouts(handle, ms, ms, ms, ms);
      DWORD response = static_cast<DWORD>(ms);
      WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
    };

    const std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
      return failure(winhttp_error_text(GetLastError()));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP) {
      return failure(winhttp_error_text(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    Handle session(WinHttpOpen(L"Murra", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.raw) return failure(winhttp_error_text(GetLastError()));
    set_timeouts(session.raw);
    Handle connection(WinHttpConnect(session.raw, host.c_str(), parts.nPort, 0));
    if (!connection.raw) return failure(winhttp_error_text(GetLastError()));
    Handle exchange(
        WinHttpOpenRequest(connection.raw, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!exchange.raw) return failure(winhttp_error_text(GetLastError()));
    DWORD redirects = 10;
    WinHttpSetOption(exchange.raw, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof redirects);
    for (const auto& header : request.headers) {
      const std::wstring line = widen(header.name + ": " + header.value);
      if (!WinHttpAddRequestHeaders(exchange.raw, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return failure("could not build the request headers");
      }
    }

    set_timeouts(exchange.raw);
    if (!WinHttpSendRequest(exchange.raw, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                            0, 0, 0)) {
      return step_failed();
    }
    if (out_of_time()) return timed_out();
    set_timeouts(exchange.raw);
    if (!WinHttpReceiveResponse(exchange.raw, nullptr)) return step_failed();

    HttpResponse response;
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(exchange.raw, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    response.status = static_cast<int>(status);
    response.reason = narrow(query_text(exchange.raw, WINHTTP_QUERY_STATUS_TEXT));
    response.headers =
        parse_headers(narrow(query_text(exchange.raw, WINHTTP_QUERY_RAW_HEADERS_CRLF)));
    for (const auto& header : response.headers) {
      if (_stricmp(header.name.c_str(), "content-length") == 0) {
        if (auto claimed = parse_content_length(header.value)) {
          // A claimed length is only a hint: reserve up to 1 GiB from it.
          response.body.reserve(static_cast<size_t>(std::min<std::uint64_t>(*claimed, 1ull << 30)));
        }
      }
    }

    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
      if (out_of_time()) return timed_out(response.status);
      set_timeouts(exchange.raw);
      // Reading only what has arrived keeps each call short, so the deadline is seen in time.
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(exchange.raw, &available)) return step_failed(response.status);
      if (available == 0) break;
      if (out_of_time()) return timed_out(response.status);
      DWORD read = 0;
      const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(chunk.size()));
      if (!WinHttpReadData(exchange.raw, chunk.data(), wanted, &read)) {
        return step_failed(response.status);
      }
      if (read == 0) break;
      response.body.insert(response.body.end(), chunk.begin(), chunk.begin() + read);
    }
    return response;
  }

 private:
  std::filesystem::path extra_ca_;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(const HttpOptions& options) {
  return std::make_unique<WinHttpClient>(extra_trusted_authority(options));
}

}  // namespace murra::shell
