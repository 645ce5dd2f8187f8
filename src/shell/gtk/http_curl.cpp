#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "shell/gtk/http_curl.hpp"
#include "shell/gtk/loaded_library.hpp"
#include "shell/http.hpp"

namespace murra::shell {
namespace gtk {
namespace {

// The library's functions that the client calls, typed from its own header. The library is
// loaded at the first request: a start that checks for no update never maps it or what it
// brings along (TLS, LDAP, SSH and more).
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
};

// A field and the function of the same name in the library.
#define CURL_FN(name) curl.name, "curl_" #name
Result<Curl> load_curl(const LoadedLibrary& library) {
  Curl curl;
  auto bound = library.bind(CURL_FN(global_init), CURL_FN(easy_init), CURL_FN(easy_cleanup),
                            CURL_FN(easy_setopt), CURL_FN(easy_perform), CURL_FN(easy_getinfo),
                            CURL_FN(easy_strerror), CURL_FN(slist_append), CURL_FN(slist_free_all),
                            CURL_FN(share_init), CURL_FN(share_setopt), CURL_FN(share_cleanup));
  if (!bound) return std::unexpected(bound.error());
  // Once per process, before any handle: the global start is not safe beside other threads'
  // transfers, and load_once runs this under its lock.
  if (CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return fail(library.soname() + " could not start: " + curl.easy_strerror(code));
  return curl;
}
#undef CURL_FN

constexpr std::string_view kHttpsOnly = "only https addresses are fetched or followed";

struct Transfer {
  HttpResponse response;
  bool headers_done = false;  // the blank line after the latest response's headers arrived
  std::optional<std::size_t> body_limit;
  bool over_limit = false;
  const Curl* curl = nullptr;
  CURL* handle = nullptr;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line = trim(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue): forget the previous one's headers.
    t.response.headers.clear();
    t.response.body.clear();
    t.response.reason.clear();
    t.headers_done = false;
    size_t first = line.find(' ');
    if (first != std::string_view::npos) {
      std::string_view rest = line.substr(first + 1);
      size_t second = rest.find(' ');
      if (second != std::string_view::npos)
        t.response.reason = std::string(trim(rest.substr(second + 1)));
    }
    return length;
  }
  if (line.empty()) {
    t.headers_done = true;
    return length;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view name = trim(line.substr(0, colon));
  std::string_view value = trim(line.substr(colon + 1));
  t.response.headers.push_back(HttpHeader{std::string(name), std::string(value)});
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  auto& body = t.response.body;
  const size_t length = size * count;
  // Returning less than was given ends the transfer at once. An announced length past the limit
  // is refused at the body's first bytes, after every header has arrived: a refused answer may
  // still say when to come back, and the length may come before that.
  if (t.body_limit && body.empty()) {
    curl_off_t announced = -1;
    if (t.curl->easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) > *t.body_limit) {
      t.over_limit = true;
      return 0;
    }
  }
  if (t.body_limit && length > *t.body_limit - body.size()) {
    t.over_limit = true;
    return 0;
  }
  if (length > body.max_size() - body.size()) return 0;
  body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(data),
              reinterpret_cast<const std::uint8_t*>(data) + length);
  return length;
}

// The TLS sessions that a client's requests resume, so that a check after the first one skips
// the full handshake and its certificate. The library offers a kept session only to the host
// name, port and certificate checks it was made with.
class SessionCache {
 public:
  explicit SessionCache(const Curl& curl) : curl_(curl), share_(curl.share_init()) {
    if (!share_) return;
    curl.share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl.share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl.share_setopt(share_, CURLSHOPT_USERDATA, this);
    if (curl.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      curl.share_cleanup(share_);
      share_ = nullptr;
    }
  }
  SessionCache(const SessionCache&) = delete;
  SessionCache& operator=(const SessionCache&) = delete;
  ~SessionCache() {
    if (share_) curl_.share_cleanup(share_);
  }

  // None when the library could not make one: requests then make full handshakes.
  CURLSH* share() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SessionCache*>(user)->locks_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<SessionCache*>(user)->locks_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    return std::min<std::size_t>(static_cast<std::size_t>(data), CURL_LOCK_DATA_LAST);
  }

  const Curl& curl_;
  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> locks_;
};

class CurlClient final : public HttpClient {
 public:
  CurlClient(std::filesystem::path extra_ca, std::string soname)
      : extra_ca_(std::move(extra_ca)), soname_(std::move(soname)) {}

  HttpResult get(const HttpRequest& request) override {
    const auto& loaded = load_once(soname_, load_curl);
    if (!loaded) {
      return std::unexpected(HttpError{
          "error sending request for url (" + request.url + "): " + loaded.error().text, 0});
    }
    const Curl& curl = *loaded;
    std::call_once(sessions_made_, [&] { sessions_.emplace(curl); });
    auto easy_cleanup = [&curl](CURL* handle) { curl.easy_cleanup(handle); };
    auto slist_free_all = [&curl](curl_slist* list) { curl.slist_free_all(list); };
    std::unique_ptr<CURL, decltype(easy_cleanup)> easy(curl.easy_init(), easy_cleanup);
    if (!easy) return std::unexpected(HttpError{"could not start an HTTP request", 0});
    CURL* h = easy.get();
    char message[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.body_limit = request.body_limit;
    transfer.curl = &curl;
    transfer.handle = h;

    std::unique_ptr<curl_slist, decltype(slist_free_all)> headers(nullptr, slist_free_all);
    for (const auto& header : request.headers) {
      const std::string line = header.name + ": " + header.value;
      curl_slist* next = curl.slist_append(headers.get(), line.c_str());
      if (!next) return std::unexpected(HttpError{"could not build the request headers", 0});
      headers.release();
      headers.reset(next);
    }

    curl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Plain http would let anyone on the way swap the feed or the package: never, not even
    // after a redirect.
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // An empty proxy turns off the environment's proxy variables too.
    curl.easy_setopt(h, CURLOPT_PROXY, "");
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (sessions_->share()) curl.easy_setopt(h, CURLOPT_SHARE, sessions_->share());
    if (!extra_ca_.empty()) {
      curl.easy_setopt(h, CURLOPT_CAINFO, extra_ca_.c_str());
    }
    if (request.time_limit) {
      const long long ms =
          std::clamp<long long>(request.time_limit->count(), 1, std::numeric_limits<long>::max());
      curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
    }
    if (headers) curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl.easy_perform(h);
    long status = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
      std::string detail = transfer.over_limit ? body_limit_text(*request.body_limit)
                           : code == CURLE_UNSUPPORTED_PROTOCOL ? std::string(kHttpsOnly)
                           : message[0]                         ? std::string(message)
                                                                : curl.easy_strerror(code);
      while (!detail.empty() && detail.back() == '\n') detail.pop_back();
      // A followed redirect's status is not the answer; only a final response's status counts.
      const bool answered = transfer.headers_done && status > 0 && (status < 300 || status > 399);
      HttpError error{"error sending request for url (" + request.url + "): " + detail,
                      answered ? static_cast<int>(status) : 0};
      if (answered) error.headers = std::move(transfer.response.headers);
      return std::unexpected(std::move(error));
    }
    transfer.response.status = static_cast<int>(status);
    return std::move(transfer.response);
  }

 private:
  std::filesystem::path extra_ca_;
  std::string soname_;
  // Made with the library's first use; outlives every request's handle.
  std::once_flag sessions_made_;
  std::optional<SessionCache> sessions_;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_client(std::filesystem::path extra_ca, std::string soname) {
  return std::make_unique<CurlClient>(std::move(extra_ca), std::move(soname));
}

}  // namespace gtk

std::unique_ptr<HttpClient> make_http_client(const HttpOptions& options) {
  return gtk::make_curl_client(extra_trusted_authority(options));
}

}  // namespace murra::shell
