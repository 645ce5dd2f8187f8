// The feed client's HTTPS (https only, redirects included): WinHTTP with the system's certificate
// and host-name checks, which are never turned off, no proxy, and one deadline for the whole
// exchange.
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

// Owns one WinHTTP handle. Copying is off because two owners would close it twice. `raw` is also
// assigned directly, which must happen just while it is null: overwriting a live handle would leak
// it.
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

// WinHTTP's messages live in winhttp.dll's own table, so they are looked up there first. When that
// gives nothing, the switch supplies a text, and codes it doesn't list go to the system's table.
// The number is appended in every case.
std::string winhttp_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) {
    std::wstring message(buffer, length);
    // System messages end in a full stop and a line break, which would stand awkwardly before the
    // appended code: "Timed out.\r\n" becomes "Timed out (WinHTTP error 12002)".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
      message.pop_back();
    }
    text = narrow(message);
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER made the buffer with LocalAlloc; after a failure it is null,
  // which LocalFree accepts.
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
        // Under the https-only policy: a redirect to http, or more than 10 of them.
        text = "the redirect was refused (only https addresses are followed, at most 10 times)";
        break;
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        text = "the address has a scheme other than https";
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
  // Held through the whole import, so two threads with the same file add it once, the second
  // finding it in `trusted`.
  std::lock_guard guard(lock);
  if (trusted.contains(file)) return {};
  std::ifstream in(file, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Catches a file that can't be opened. One that opens but is empty goes on and fails as not
  // being PEM.
  if (!in && pem.empty()) return fail("cannot read the test certificate authority");
  DWORD size = 0;
  // With a null output this call just measures: `size` receives the number of decoded bytes, which
  // the second call then fills in.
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
  // With CERT_STORE_ADD_USE_EXISTING, a certificate already in the store from an earlier run
  // counts as added.
  BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_USE_EXISTING, nullptr);
  // Taken before the store is closed, since closing may overwrite the thread's last error.
  DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added)
    return fail("cannot trust the test certificate authority: " + win32::system_error_text(error));
  // Recorded after success alone, so a failed import is tried again at the next request.
  trusted.insert(file);
  return {};
}

constexpr std::string_view kHttpsOnly = "only https addresses are fetched or followed";

bool starts_with_scheme(std::wstring_view text, std::wstring_view scheme) {
  while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
  // The length test keeps the comparison inside the view, which need not end in a null. Case is
  // ignored, as schemes allow. Callers pass the colon too, so "http:" does not match an address
  // that starts with "https:".
  return text.size() >= scheme.size() && _wcsnicmp(text.data(), scheme.data(), scheme.size()) == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Asks twice: first for the size, then for the text. Gives an empty string when the header is
// absent or either query fails, so callers can't tell a missing header from an empty one.
std::wstring query_text(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
  // The first size counts the terminating null and the second does not: for "OK" that is 6 bytes,
  // then 4, so the string is made 3 characters long and cut to 2 afterwards.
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
  // `start` sits on the line break before the line to be read, so the search for the first one
  // skips the status line.
  size_t start = raw.find("\r\n");
  while (start != std::string::npos && start < raw.size()) {
    start += 2;
    size_t end = raw.find("\r\n", start);
    std::string_view line(raw.data() + start,
                          (end == std::string::npos ? raw.size() : end) - start);
    start = end;
    size_t colon = line.find(':');
    // Drops the blank line that ends the headers and whatever has no colon. The split is at the
    // first colon, so a value may hold more of them. A repeated header gives one entry for each
    // line.
    if (line.empty() || colon == std::string_view::npos) continue;
    headers.push_back(HttpHeader{std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1)))});
  }
  return headers;
}

HttpError request_failure(const HttpRequest& request, std::string detail, int status = 0) {
  return HttpError{"error sending request for url (" + request.url + "): " + detail, status};
}

using Step = std::expected<void, HttpError>;

// Where a request goes, as WinHTTP takes it.
struct Target {
  std::wstring host;
  // Path and query together, "/" when the address has neither.
  std::wstring path;
  INTERNET_PORT port = 0;
};

// One GET from the first connection to the last byte of the body, under one deadline.
class Exchange {
 public:
  explicit Exchange(const HttpRequest& request)
      : request_(request),
        deadline_(request.time_limit ? std::optional(Clock::now() + *request.time_limit)
                                     : std::nullopt) {}

  // Checks the address and prepares the request without sending it. Must run once and first, as
  // the other steps use the request handle made here.
  Step open() {
    auto target = crack_url();
    if (!target) return std::unexpected(target.error());
    // The last argument, 0, makes the session synchronous: the calls below block and report
    // failure through GetLastError, which the whole class relies on.
    session_.raw = WinHttpOpen(L"Murra", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_.raw) return failure(winhttp_error_text(GetLastError()));
    set_timeouts(session_.raw);
    connection_.raw = WinHttpConnect(session_.raw, target->host.c_str(), target->port, 0);
    if (!connection_.raw) return failure(winhttp_error_text(GetLastError()));
    request_handle_.raw =
        WinHttpOpenRequest(connection_.raw, L"GET", target->path.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!request_handle_.raw) return failure(winhttp_error_text(GetLastError()));
    DWORD redirects = 10;
    WinHttpSetOption(request_handle_.raw, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof redirects);
    // Plain http would let anyone on the way swap the feed or the package.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request_handle_.raw, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    for (const auto& header : request_.headers) {
      const std::wstring line = widen(header.name + ": " + header.value);
      // Add together with replace means that a header given here takes the place of one with the
      // same name, so of two equal names in the list the later one wins.
      if (!WinHttpAddRequestHeaders(request_handle_.raw, line.c_str(),
                                    static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return failure("could not build the request headers");
      }
    }
    return {};
  }

  // Sends the request and waits for the headers of the answer. Redirects are followed inside
  // WinHttpReceiveResponse, which is why the final address is checked after it and before the body
  // is read.
  Step send() {
    set_timeouts(request_handle_.raw);
    if (!WinHttpSendRequest(request_handle_.raw, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return step_failed();
    }
    if (out_of_time()) return timed_out();
    // The time-outs set earlier are too long by what sending took: of a 30-second limit with 12
    // used, 18 may go to the answer.
    set_timeouts(request_handle_.raw);
    if (!WinHttpReceiveResponse(request_handle_.raw, nullptr)) return step_failed();
    if (left_https()) return failure(std::string(kHttpsOnly));
    return {};
  }

  // The status line and headers; the body is left to read_body.
  HttpResponse read_response() {
    HttpResponse response;
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request_handle_.raw, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    // Stays 0 when the query fails. An error status such as 404 is not a failure here; it goes
    // back to the caller as a normal response.
    response.status = static_cast<int>(status);
    response.reason = narrow(query_text(request_handle_.raw, WINHTTP_QUERY_STATUS_TEXT));
    response.headers =
        parse_headers(narrow(query_text(request_handle_.raw, WINHTTP_QUERY_RAW_HEADERS_CRLF)));
    return response;
  }

  // Appends the body to `response`, which read_response must have filled, in pieces of at most 64
  // KiB. From here on failures carry the status that was received.
  Step read_body(HttpResponse& response) {
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
      if (out_of_time()) return timed_out(response.status);
      set_timeouts(request_handle_.raw);
      // Reading only what has arrived keeps each call short, so the deadline is seen in time.
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request_handle_.raw, &available)) {
        return step_failed(response.status);
      }
      // Nothing more available, after a successful call, marks the end of the body.
      if (available == 0) break;
      if (out_of_time()) return timed_out(response.status);
      DWORD read = 0;
      const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(chunk.size()));
      if (!WinHttpReadData(request_handle_.raw, chunk.data(), wanted, &read)) {
        return step_failed(response.status);
      }
      if (read == 0) break;
      // Tested before the piece is appended, so the body never exceeds the limit and the
      // subtraction can't wrap below zero. With a limit of 100 and 90 bytes held, 10 more fit and
      // 11 fail.
      if (request_.body_limit && read > *request_.body_limit - response.body.size()) {
        return failure(body_limit_text(*request_.body_limit), response.status);
      }
      response.body.insert(response.body.end(), chunk.begin(), chunk.begin() + read);
    }
    return {};
  }

 private:
  std::expected<Target, HttpError> crack_url() const {
    const std::wstring url = widen(request_.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for a pointer into `url` instead of a copy. These
    // parts are not null-terminated, so they are copied by length into `target` while `url` still
    // lives.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
      return failure(winhttp_error_text(GetLastError()));
    }
    // Told apart from other schemes to give the user the clearer https-only message.
    if (parts.nScheme == INTERNET_SCHEME_HTTP) return failure(std::string(kHttpsOnly));
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return failure(winhttp_error_text(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    }
    Target target;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The extra part is the query: "/a" and "?b=1" become "/a?b=1".
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty()) target.path = L"/";
    target.port = parts.nPort;
    return target;
  }

  // A redirect to http that the policy stopped leaves its 3xx as the answer; a stack that ignores
  // the policy has followed it. Either way the answer is refused.
  bool left_https() const {
    // WinHTTP reports here the address it ended at after any redirects. An empty answer proves
    // nothing, so the status is looked at next.
    const std::wstring url = query_option_text(WINHTTP_OPTION_URL);
    if (!url.empty() && !starts_with_scheme(url, L"https:")) return true;
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request_handle_.raw, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (status < 300 || status > 399) return false;
    // Just an explicit http target is refused. A 304 without a Location, or a relative one,
    // remains an ordinary answer.
    const std::wstring location = query_text(request_handle_.raw, WINHTTP_QUERY_LOCATION);
    return starts_with_scheme(location, L"http:");
  }

  std::wstring query_option_text(DWORD option) const {
    DWORD bytes = 0;
    WinHttpQueryOption(request_handle_.raw, option, nullptr, &bytes);
    if (bytes == 0) return {};
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryOption(request_handle_.raw, option, text.data(), &bytes)) return {};
    // Whether or not the reported size counts the terminator, the text ends without one.
    text.resize(bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }

  std::unexpected<HttpError> failure(std::string detail, int status = 0) const {
    return std::unexpected(request_failure(request_, std::move(detail), status));
  }

  // Each blocking step may take only what is left of the whole exchange's time.
  int remaining_ms() const {
    // Needs a deadline; set_timeouts returns early when there is none.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
    // WinHTTP takes a time-out of 0 as unlimited, so a spent or nearly spent deadline gives 1 ms
    // instead. The upper bound keeps the value within int.
    return static_cast<int>(std::clamp<long long>(left.count(), 1, 0x7fffffff));
  }

  bool out_of_time() const { return deadline_ && Clock::now() >= *deadline_; }

  std::unexpected<HttpError> timed_out(int status = 0) const {
    return failure(winhttp_error_text(ERROR_WINHTTP_TIMEOUT), status);
  }

  // A step cut short by the deadline fails with whatever code the stack gives; say why.
  std::unexpected<HttpError> step_failed(int status = 0) const {
    // Read first, before another call can change it; for the same reason step_failed must directly
    // follow the failed call.
    const DWORD code = GetLastError();
    // Some stacks pass the socket's own time-out (WSAETIMEDOUT) through.
    if (out_of_time() || code == ERROR_WINHTTP_TIMEOUT || code == 10060) return timed_out(status);
    return failure(winhttp_error_text(code), status);
  }

  // Gives the time left to each phase: resolving, connecting, sending and receiving, and the wait
  // for the response. As each phase gets all of it, the deadline is tested between steps too.
  // Without a deadline WinHTTP's own defaults stay.
  void set_timeouts(HINTERNET handle) const {
    if (!deadline_) return;
    const int ms = remaining_ms();
    WinHttpSetTimeouts(handle, ms, ms, ms, ms);
    DWORD response = static_cast<DWORD>(ms);
    WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
  }

  // A reference, not a copy: the request must outlive the exchange, as it does within get().
  const HttpRequest& request_;
  const std::optional<Clock::time_point> deadline_;
  // Declared in the order they are opened, so they close in reverse.
  Handle session_;
  Handle connection_;
  Handle request_handle_;
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(std::filesystem::path extra_ca) : extra_ca_(std::move(extra_ca)) {}

  HttpResult get(const HttpRequest& request) override {
    if (!extra_ca_.empty()) {
      if (auto trusted = trust_test_authority(extra_ca_); !trusted)
        return std::unexpected(request_failure(request, trusted.error().text));
    }
    // The time limit counts from here, after the test authority is trusted.
    Exchange exchange(request);
    if (auto opened = exchange.open(); !opened) return std::unexpected(opened.error());
    if (auto sent = exchange.send(); !sent) return std::unexpected(sent.error());
    HttpResponse response = exchange.read_response();
    if (auto read = exchange.read_body(response); !read) {
      auto error = std::move(read.error());
      if (error.status) error.headers = std::move(response.headers);
      return std::unexpected(std::move(error));
    }
    return response;
  }

 private:
  std::filesystem::path extra_ca_;
};

}  // namespace

// An empty path here makes get() skip the extra authority and rely on the system's roots alone.
std::unique_ptr<HttpClient> make_http_client(const HttpOptions& options) {
  return std::make_unique<WinHttpClient>(extra_trusted_authority(options));
}

}  // namespace murra::shell
