#include "update/feed_client.hpp"

#include <algorithm>
#include <cctype>

#include "update/endpoint.hpp"
#include "update/feed_release.hpp"
#include "update/minisign.hpp"
#include "update/rollout.hpp"
#include "update/schedule.hpp"

namespace murra::update {
namespace {

// Release documents are a few kilobytes; a mebibyte leaves room for long notes and many
// platforms, and stops an endless answer long before memory runs out.
constexpr std::size_t kDocumentLimit = std::size_t{1} << 20;
// The package is held in memory until it is installed; today's are tens of megabytes, so
// 512 MiB leaves room to grow and still fits the address space of any machine that runs us.
constexpr std::size_t kPackageLimit = std::size_t{512} << 20;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<shell::HttpHeader> request_headers(const std::vector<shell::HttpHeader>& configured,
                                               std::string_view accept,
                                               std::string_view running_version) {
  std::vector<shell::HttpHeader> headers = configured;
  const bool has_accept = std::any_of(headers.begin(), headers.end(),
                                      [](const auto& h) { return iequals(h.name, "Accept"); });
  if (!has_accept) headers.push_back({"Accept", std::string(accept)});
  headers.push_back({"User-Agent", user_agent(running_version)});
  return headers;
}

std::vector<std::string> platform_keys(const Platform& p) {
  std::vector<std::string> keys;
  if (p.bundle_type) keys.push_back(p.target + "-" + p.arch + "-" + *p.bundle_type);
  keys.push_back(p.target + "-" + p.arch);
  return keys;
}

std::string join_keys(const std::vector<std::string>& keys) {
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += keys[i];
  }
  return out;
}

// A release as one endpoint described it.
struct FetchedRelease {
  JsonTree document;
  FeedRelease release;
};

// What the endpoints answered: a release, or none when one said there is no update (204) or
// nothing new (304); with the validators of that answer.
struct Fetched {
  std::optional<FetchedRelease> release;
  std::optional<FeedValidators> validators;
};

const std::string* find_header(const std::vector<shell::HttpHeader>& headers,
                               std::string_view name) {
  for (const auto& header : headers) {
    if (iequals(header.name, name)) return &header.value;
  }
  return nullptr;
}

// The answer's validators; a 304 that names none keeps those it was asked with.
std::optional<FeedValidators> validators_of(const shell::HttpResponse& response,
                                            const std::string& url,
                                            const std::optional<FeedValidators>& sent) {
  FeedValidators validators{url, std::nullopt, std::nullopt};
  if (const auto* etag = find_header(response.headers, "ETag"); etag && !etag->empty()) {
    validators.etag = *etag;
  }
  if (const auto* modified = find_header(response.headers, "Last-Modified");
      modified && !modified->empty()) {
    validators.last_modified = *modified;
  }
  if (response.status == 304 && sent) {
    if (!validators.etag) validators.etag = sent->etag;
    if (!validators.last_modified) validators.last_modified = sent->last_modified;
  }
  if (!validators.etag && !validators.last_modified) return std::nullopt;
  return validators;
}

// Asks the endpoints in turn until one answers with a release it describes well; none when one
// answers that there is no update or nothing new. A success whose body did not arrive whole ends
// the search. A 429 or 503 moves on to the next endpoint and leaves its Retry-After.
Result<Fetched> fetch_release(const FeedSettings& settings, std::string_view running_version,
                              std::chrono::seconds time_limit, shell::HttpClient& http,
                              const std::optional<FeedValidators>& sent,
                              std::optional<std::chrono::seconds>& retry_after) {
  std::optional<Error> last_error;
  // A busy host's Retry-After counts whether or not its body came whole.
  auto note_retry_after = [&](int status, const std::vector<shell::HttpHeader>& headers) {
    if (status != 429 && status != 503) return false;
    if (const auto* value = find_header(headers, "Retry-After")) {
      auto wait = read_retry_after(*value, std::chrono::system_clock::now());
      if (wait && (!retry_after || *wait > *retry_after)) retry_after = wait;
    }
    return true;
  };
  for (const auto& endpoint : settings.endpoints) {
    auto url = expand_endpoint(endpoint, running_version, settings.platform);
    if (!url) return std::unexpected(url.error());
    shell::HttpRequest request{
        url->href, request_headers(settings.headers, "application/json", running_version),
        std::chrono::duration_cast<std::chrono::milliseconds>(time_limit), kDocumentLimit};
    const bool conditional = sent && sent->url == url->href;
    if (conditional) {
      if (sent->etag) request.headers.push_back({"If-None-Match", *sent->etag});
      if (sent->last_modified) {
        request.headers.push_back({"If-Modified-Since", *sent->last_modified});
      }
    }
    auto response = http.get(request);
    if (!response) {
      const int status = response.error().status;
      if (note_retry_after(status, response.error().headers)) continue;
      if (status == 0) {
        last_error = Error{response.error().text};
        continue;
      }
      if (status < 200 || status > 299) continue;
      return fail(response.error().text);
    }
    if (note_retry_after(response->status, response->headers)) continue;
    // Nothing new since the answer whose validators were sent: no body to read.
    if (response->status == 304 && conditional) {
      return Fetched{std::nullopt, validators_of(*response, url->href, sent)};
    }
    if (response->status < 200 || response->status > 299) continue;
    if (response->status == 204) {
      return Fetched{std::nullopt, validators_of(*response, url->href, std::nullopt)};
    }
    const auto& body = response->body;
    auto parsed =
        parse_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!parsed) return std::unexpected(parsed.error());
    auto read = read_feed_release(parsed->root());
    if (!read) {
      last_error = read.error();
      continue;
    }
    return Fetched{FetchedRelease{std::move(*parsed), std::move(*read)},
                   validators_of(*response, url->href, std::nullopt)};
  }
  if (last_error) return std::unexpected(*last_error);
  return fail("Could not fetch a valid release JSON from the remote");
}

// The package of the release that this platform installs: the first of its keys that the
// release names, or the release's own package when it names no platforms.
Result<FeedPlatform> chosen_package(const FeedRelease& release, const Platform& platform) {
  if (!release.platforms) return FeedPlatform{*release.url, *release.signature};
  const auto keys = platform_keys(platform);
  for (const auto& key : keys) {
    auto found = release.platforms->find(key);
    if (found != release.platforms->end()) return found->second;
  }
  return fail("None of the fallback platforms `" + join_keys(keys) +
              "` were found in the response `platforms` object");
}

}  // namespace

std::string user_agent(std::string_view running_version) {
  return "murra-desktop-updater/" + std::string(running_version);
}

FeedCheck check_feed(const FeedSettings& settings, std::string_view running_version,
                     VersionRule rule, std::chrono::seconds time_limit, shell::HttpClient& http,
                     const std::optional<FeedValidators>& sent) {
  FeedCheck check;
  if (settings.endpoints.empty()) {
    check.update = fail("Updater does not have any endpoints set.");
    return check;
  }
  auto running = parse_semver(running_version);
  if (!running) {
    check.update = fail("invalid running version `" + std::string(running_version) +
                        "`: " + running.error().text);
    return check;
  }
  auto fetched =
      fetch_release(settings, running_version, time_limit, http, sent, check.retry_after);
  if (!fetched) {
    check.update = std::unexpected(fetched.error());
    return check;
  }
  if (!fetched->release) {
    check.validators = std::move(fetched->validators);
    return check;
  }
  auto& [document, release] = *fetched->release;
  const bool newer = release.version > *running;
  if (!(rule ? rule(*running, release.version) : newer)) {
    // Nothing newer than what runs: the same answer again means the same.
    if (!newer) check.validators = std::move(fetched->validators);
    return check;
  }
  if (!rollout_takes(settings.rollout_bucket, release.rollout)) return check;
  auto chosen = chosen_package(release, settings.platform);
  if (!chosen) {
    check.update = std::unexpected(chosen.error());
    return check;
  }

  FoundUpdate found;
  found.current_version = std::string(running_version);
  found.version = release.version.to_string();
  found.date = release.pub_date;
  found.notes = release.notes;
  found.download_url = chosen->url;
  found.signature = chosen->signature;
  found.document = std::move(document);
  found.install_mode = settings.install_mode;
  found.installer_args = settings.installer_args;
  found.pubkey = settings.pubkey;
  found.require_signed_version = settings.require_signed_version;
  found.headers = settings.headers;
  found.program_args = settings.program_args;
  check.update = std::move(found);
  check.validators = std::move(fetched->validators);
  return check;
}

Result<std::vector<std::uint8_t>> download_package(const FoundUpdate& update,
                                                   shell::HttpClient& http) {
  // The signature guards the bytes, not who learns what is fetched or what stalls it: https only.
  if (update.download_url.scheme != "https") {
    return fail("The update's package address must use https: " + update.download_url.href);
  }
  shell::HttpRequest request{
      update.download_url.href,
      request_headers(update.headers, "application/octet-stream", update.current_version),
      std::nullopt, kPackageLimit};
  if (update.download_time_limit) {
    request.time_limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(*update.download_time_limit);
  }
  auto response = http.get(request);
  if (!response) {
    const int status = response.error().status;
    if (status != 0 && (status < 200 || status > 299)) {
      return fail("Download request failed with status: " + shell::status_text(status));
    }
    return fail(response.error().text);
  }
  if (response->status < 200 || response->status > 299) {
    return fail("Download request failed with status: " + shell::status_text(response->status));
  }
  auto verified = verify_package(response->body, update.signature, update.pubkey, update.version,
                                 update.require_signed_version);
  if (!verified) return std::unexpected(verified.error());
  return std::move(response->body);
}

}  // namespace murra::update
