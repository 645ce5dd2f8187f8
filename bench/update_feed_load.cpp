// The feed's cost at scale: 1,000 checks at once by the program's own feed client against a
// loopback HTTPS host that answers with an ETag, then 1,000 more that send it back
// (If-None-Match) and are answered 304. Prints each round's bytes on the wire (the TLS records
// both ways, handshakes included, as the server's sockets counted them), the HTTP bytes inside
// them, how many handshakes resumed a TLS session, and the round's time. Each install keeps its
// client from the first round to the second, as the program keeps one. The client trusts the host's
// certificate as a test build's extra authority, so this runs in test builds only.
//
//   build/bench/bench_update_feed_load [CHECKS [TICKETS]]
//
// TICKETS: how many session tickets the host sends after each handshake (2, OpenSSL's default,
// unless given); a check can resume only while the host still accepts the ticket it kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "loopback_tls.hpp"
#include "shell/http.hpp"
#include "update/feed_client.hpp"

namespace {

using murra::update::FeedValidators;

constexpr const char* kETag = "\"0.1.7-5f3a9c\"";

// A release document as the release command writes it: three platforms, each with a signature.
std::string release_document() {
  const std::string signature(420, 'A');  // the base64 of a signature file is about this long
  std::string platforms;
  for (const char* key :
       {"linux-x86_64-appimage", "linux-x86_64", "windows-x86_64-nsis", "windows-x86_64"}) {
    if (!platforms.empty()) platforms += ",";
    platforms += std::string("\"") + key + "\":{\"url\":\"https://updates.example/" + key +
                 "/Murra-0.1.7\",\"signature\":\"" + signature + "\"}";
  }
  return "{\"version\":\"0.1.7\",\"notes\":\"Fixes and better ringing\",\"pub_date\":"
         "\"2026-12-21T00:00:00Z\",\"platforms\":{" +
         platforms + "}}";
}

struct Counts {
  std::atomic<std::uint64_t> wire_in{0}, wire_out{0}, http_in{0}, http_out{0}, bodies{0},
      not_modified{0}, resumed{0}, served{0};
};

// Serves one GET: the document with its ETag, or 304 when If-None-Match names it.
void serve(int client, SSL_CTX* context, const std::string& document, Counts& counts) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context), SSL_free);
  SSL_set_fd(ssl.get(), client);
  if (SSL_accept(ssl.get()) == 1) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const bool unchanged =
        request.find(std::string("\r\nIf-None-Match: ") + kETag + "\r\n") != std::string::npos;
    std::string answer =
        unchanged
            ? std::string("HTTP/1.1 304 Not Modified\r\nETag: ") + kETag +
                  "\r\nCache-Control: max-age=300\r\nConnection: close\r\n\r\n"
            : std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nETag: ") + kETag +
                  "\r\nCache-Control: max-age=300\r\nContent-Length: " +
                  std::to_string(document.size()) + "\r\nConnection: close\r\n\r\n" + document;
    (void)SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
    SSL_shutdown(ssl.get());
    counts.http_in += request.size();
    counts.http_out += answer.size();
    (unchanged ? counts.not_modified : counts.bodies) += 1;
    if (SSL_session_reused(ssl.get())) counts.resumed += 1;
  }
  counts.wire_in += BIO_number_read(SSL_get_rbio(ssl.get()));
  counts.wire_out += BIO_number_written(SSL_get_wbio(ssl.get()));
  close(client);
  counts.served += 1;
}

struct Round {
  double seconds = 0;
  int failures = 0;
  std::vector<std::optional<FeedValidators>> kept;
};

// One thread per install starts together, each with its install's client: the one its previous
// round used, as the program keeps one for its whole run, so that a check may resume the TLS
// session that its own install's previous check got and no other's.
Round run_round(int checks, const murra::update::FeedSettings& settings,
                const std::vector<std::unique_ptr<murra::shell::HttpClient>>& clients,
                const std::vector<std::optional<FeedValidators>>& sent) {
  Round round;
  round.kept.resize(static_cast<std::size_t>(checks));
  std::mutex lock;
  std::condition_variable go;
  bool started = false;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < checks; ++i) {
    threads.emplace_back([&, i] {
      auto& http = clients[static_cast<std::size_t>(i)];
      {
        std::unique_lock guard(lock);
        go.wait(guard, [&] { return started; });
      }
      auto check = murra::update::check_feed(
          settings, "0.1.7", {}, std::chrono::seconds(120), *http,
          sent.empty() ? std::nullopt : sent[static_cast<std::size_t>(i)]);
      if (!check.update || *check.update) {
        failures += 1;
        if (!check.update) std::fprintf(stderr, "%s\n", check.update.error().text.c_str());
      }
      round.kept[static_cast<std::size_t>(i)] = check.validators;
    });
  }
  const auto begin = std::chrono::steady_clock::now();
  {
    std::lock_guard guard(lock);
    started = true;
  }
  go.notify_all();
  for (auto& thread : threads) thread.join();
  round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  round.failures = failures;
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  if (!murra::build::kTestBuild) {
    std::fprintf(stderr, "the client trusts the bench's certificate in test builds only\n");
    return 77;
  }
  const int checks = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int tickets = argc > 2 ? std::atoi(argv[2]) : 2;
  // Both ends of every connection are in this process.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const auto folder =
      std::filesystem::temp_directory_path() / ("murra-bench-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  murra::bench::Tls tls;
  if (!murra::bench::make_tls(tls, folder)) {
    std::fprintf(stderr, "couldn't make the server's certificate\n");
    return 1;
  }
  SSL_CTX_set_num_tickets(tls.context.get(), static_cast<std::size_t>(tickets));
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 4096);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  const std::string document = release_document();
  Counts counts;
  std::thread acceptor([&] {
    for (;;) {
      int client = accept(listener, nullptr, nullptr);
      if (client < 0) return;
      std::thread(serve, client, tls.context.get(), std::cref(document), std::ref(counts)).detach();
    }
  });

  murra::update::FeedSettings settings;
  settings.endpoints.push_back(*murra::parse_url(
      "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/update/linux.json"));
  settings.platform = {"linux", "x86_64", "appimage"};

  std::printf("%d checks at once, document %zu bytes, %d session tickets per handshake\n", checks,
              document.size(), tickets);
  std::printf("%-14s %9s %12s %12s %12s %10s %8s %8s %7s\n", "round", "seconds", "wire bytes",
              "wire/check", "http/check", "bodies", "304s", "resumed", "failed");
  std::vector<std::unique_ptr<murra::shell::HttpClient>> clients;
  for (int i = 0; i < checks; ++i) {
    clients.push_back(
        murra::shell::make_http_client(murra::shell::HttpOptions{tls.certificate_file}));
  }
  std::vector<std::optional<FeedValidators>> sent;
  for (const char* name : {"first", "If-None-Match"}) {
    const std::uint64_t wire = counts.wire_in + counts.wire_out,
                        http = counts.http_in + counts.http_out, bodies = counts.bodies,
                        unchanged = counts.not_modified, resumed = counts.resumed,
                        served = counts.served;
    Round round = run_round(checks, settings, clients, sent);
    // The server's threads finish their counts after the client has its answer.
    while (counts.served < served + static_cast<std::uint64_t>(checks)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double round_wire = static_cast<double>(counts.wire_in + counts.wire_out - wire);
    const double round_http = static_cast<double>(counts.http_in + counts.http_out - http);
    std::printf("%-14s %9.2f %12.0f %12.0f %12.0f %10llu %8llu %8llu %7d\n", name, round.seconds,
                round_wire, round_wire / checks, round_http / checks,
                static_cast<unsigned long long>(counts.bodies - bodies),
                static_cast<unsigned long long>(counts.not_modified - unchanged),
                static_cast<unsigned long long>(counts.resumed - resumed), round.failures);
    sent = std::move(round.kept);
  }
  shutdown(listener, SHUT_RDWR);
  close(listener);
  acceptor.join();
  std::filesystem::remove_all(folder);
  return 0;
}
