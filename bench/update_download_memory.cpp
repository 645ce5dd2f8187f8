// Peak resident memory of downloading and verifying a 100 MB package, against its size. A
// loopback TLS server makes the body as it sends it, so that only the client's copy is resident.
// The client trusts the server's self-signed certificate as a test build's extra authority, so
// this measures test builds only.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "build_config.hpp"
#include "loopback_tls.hpp"
#include "shell/http.hpp"
#include "shell/url.hpp"
#include "update/feed_client.hpp"
#include "update_signing.hpp"

namespace {

// Measures how far the process's peak resident memory rises while download_package fetches a
// signed package from a server thread in the same process. The body is never stored whole on the
// sending side: fill_chunk makes it once for the hash that is signed and again for the server, and
// both passes must give the same bytes. Key, signature, certificate and client are made before the
// baseline is read, so that their cost isn't counted as growth.
constexpr size_t kSize = 100u << 20;
constexpr size_t kChunk = 1u << 16;

// The body: a repeating pseudo-random block with its offset mixed in, made chunk by chunk.
void fill_chunk(std::uint8_t* out, size_t offset, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const size_t at = offset + i;
    // A byte depends only on its offset, so the split into chunks doesn't change the body. With a
    // 64-bit size_t, offset 2 gives 5308871522 >> 13 = 648055, whose low byte is 119.
    out[i] = at < 2 ? "MZ"[at] : static_cast<std::uint8_t>((at * 2654435761u) >> 13);
  }
}

long current_rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  // statm counts pages; with 4096-byte pages each one adds 4 KiB, the unit that ru_maxrss has on
  // Linux, so the two can be subtracted.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Serves one GET with the body above, then ends.
int serve_once(int listener, SSL_CTX* context) {
  // Blocks until the client connects; the listener stays open for the caller to close.
  int client = accept(listener, nullptr, nullptr);
  if (client < 0) return -1;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context), SSL_free);
  SSL_set_fd(ssl.get(), client);
  if (SSL_accept(ssl.get()) != 1) {
    close(client);
    return -1;
  }
  // The request is read but not examined, so any path gets the same body.
  char request[4096];
  (void)SSL_read(ssl.get(), request, sizeof request);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) +
                           "\r\nConnection: close\r\n\r\n";
  (void)SSL_write(ssl.get(), head.data(), static_cast<int>(head.size()));
  // One 64 KiB buffer is reused for the whole body, which keeps the server's share of the measured
  // memory small.
  std::vector<std::uint8_t> chunk(kChunk);
  for (size_t sent = 0; sent < kSize;) {
    const size_t n = std::min(kChunk, kSize - sent);
    fill_chunk(chunk.data(), sent, n);
    // A client that drops the connection ends the body early instead of keeping the thread in the
    // loop.
    if (SSL_write(ssl.get(), chunk.data(), static_cast<int>(n)) <= 0) break;
    sent += n;
  }
  SSL_shutdown(ssl.get());
  close(client);
  return 0;
}

void BM_DownloadAndVerifyPeakMemory(benchmark::State& state) {
  murra::bench::BenchKey key;
  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, 64);
  std::vector<std::uint8_t> chunk(kChunk);
  // Hashing in chunks matters for the result: a whole package in memory here would raise the
  // process's high-water mark before the download starts and hide its growth.
  for (size_t at = 0; at < kSize; at += kChunk) {
    const size_t n = std::min(kChunk, kSize - at);
    fill_chunk(chunk.data(), at, n);
    crypto_generichash_update(&hash, chunk.data(), n);
  }
  unsigned char digest[64];
  crypto_generichash_final(&hash, digest, sizeof digest);

  murra::update::FoundUpdate update;
  update.version = "0.1.8";
  update.current_version = "0.1.7";
  update.pubkey = key.public_text();
  // The signed comment names the same version as update.version above.
  update.signature = key.signature_text({digest, 64}, true, "timestamp:1\tversion:0.1.8");
  update.download_time_limit = std::chrono::seconds(300);
  if (!murra::build::kTestBuild) {
    state.SkipWithError("the client trusts the bench's certificate in test builds only");
    return;
  }
  const auto folder =
      std::filesystem::temp_directory_path() / ("murra-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  murra::bench::Tls tls;
  if (!murra::bench::make_tls(tls, folder)) {
    std::filesystem::remove_all(folder);
    state.SkipWithError("couldn't make the server's certificate");
    return;
  }
  // The client is given the certificate's path, so make_tls must have written the file first.
  auto client = murra::shell::make_http_client(murra::shell::HttpOptions{tls.certificate_file});

  for (auto _ : state) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at zero, so the kernel picks a free one; getsockname then reads it back for
    // the URL.
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    update.download_url =
        *murra::parse_url("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/p");
    // The socket already listens at this point, so the client can connect even before the thread
    // reaches accept.
    std::thread server(serve_once, listener, tls.context.get());

    const long before = current_rss_kib();
    auto bytes = murra::update::download_package(update, *client);
    // Read before anything else is done with the package, so that later allocations can't raise
    // the mark.
    const long peak = peak_rss_kib();
    server.join();
    close(listener);
    if (!bytes) {
      state.SkipWithError(bytes.error().text.c_str());
      break;
    }
    state.counters["package_MiB"] = static_cast<double>(bytes->size()) / (1 << 20);
    state.counters["peak_growth_MiB"] = static_cast<double>(peak - before) / 1024;
    // Growth is in KiB and is turned into bytes first: 102400 KiB over a package of 104857600
    // bytes gives 1.0, one full copy.
    state.counters["peak_over_size"] =
        static_cast<double>(peak - before) * 1024 / static_cast<double>(bytes->size());
  }
  // Reached after a failed download too, since the loop is left with break, so the certificate's
  // folder doesn't stay behind.
  std::filesystem::remove_all(folder);
}

// One iteration: the peak is a high-water mark of the whole process.
BENCHMARK(BM_DownloadAndVerifyPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
