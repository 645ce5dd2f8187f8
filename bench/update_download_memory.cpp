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
#include "shell/http.hpp"
#include "shell/url.hpp"
#include "update/feed_client.hpp"
#include "update_signing.hpp"

namespace {

// Exactly 1600 chunks of 64 KiB, so the last one is full too; the std::min at each use covers a
// size that doesn't divide evenly.
constexpr size_t kSize = 100u << 20;
constexpr size_t kChunk = 1u << 16;

// The body: a repeating pseudo-random block with its offset mixed in, made chunk by chunk.
void fill_chunk(std::uint8_t* out, size_t offset, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const size_t at = offset + i;
    // The value depends on the absolute offset alone, so the bench's hash pass and the server
    // produce the same bytes however the body is cut. Only bits 13 to 20 of the product are kept,
    // which repeats the pattern every 2 MiB; offset 2 gives 5308871522 >> 13 = 648055, cut to 119.
    out[i] = at < 2 ? "MZ"[at] : static_cast<std::uint8_t>((at * 2654435761u) >> 13);
  }
}

long current_rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  // The second statm field counts pages, so with 4096-byte pages it is multiplied by 4 to give
  // KiB. If the file can't be read, the result is 0.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives this in KiB, the unit of current_rss_kib, so the two can be subtracted.
  return usage.ru_maxrss;
}

struct Tls {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, SSL_CTX_free};
  std::filesystem::path certificate_file;
};

// A self-signed certificate for 127.0.0.1, written out for the client to trust.
bool make_tls(Tls& tls, const std::filesystem::path& folder) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return false;
  // The field counts from zero: 2 means X.509 version 3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  // The client connects by address, so the address must be among the alternative names; CA:TRUE
  // lets the certificate stand as its own authority.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext) return false;
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the fields and extensions set above, so signing has to come after them.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return false;
  tls.certificate_file = folder / "bench-server.pem";
  FILE* out = std::fopen(tls.certificate_file.c_str(), "w");
  if (!out) return false;
  const bool written = PEM_write_X509(out, cert.get()) == 1;
  std::fclose(out);
  tls.context.reset(SSL_CTX_new(TLS_server_method()));
  // The context takes its own references to the certificate and key, so both may be freed on
  // return.
  return written && tls.context && SSL_CTX_use_certificate(tls.context.get(), cert.get()) == 1 &&
         SSL_CTX_use_PrivateKey(tls.context.get(), key.get()) == 1;
}

// Serves one GET with the body above, then ends.
int serve_once(int listener, SSL_CTX* context) {
  int client = accept(listener, nullptr, nullptr);
  if (client < 0) return -1;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context), SSL_free);
  SSL_set_fd(ssl.get(), client);
  if (SSL_accept(ssl.get()) != 1) {
    close(client);
    return -1;
  }
  char request[4096];
  (void)SSL_read(ssl.get(), request, sizeof request);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) +
                           "\r\nConnection: close\r\n\r\n";
  (void)SSL_write(ssl.get(), head.data(), static_cast<int>(head.size()));
  std::vector<std::uint8_t> chunk(kChunk);
  for (size_t sent = 0; sent < kSize;) {
    const size_t n = std::min(kChunk, kSize - sent);
    fill_chunk(chunk.data(), sent, n);
    // A client that gives up early makes the write fail, which ends the loop so that the thread
    // can finish and be joined.
    if (SSL_write(ssl.get(), chunk.data(), static_cast<int>(n)) <= 0) break;
    sent += n;
  }
  SSL_shutdown(ssl.get());
  close(client);
  return 0;
}

void BM_DownloadAndVerifyPeakMemory(benchmark::State& state) {
  murra::bench::BenchKey key;
  // An unkeyed 64-byte hash here is BLAKE2b-512, the digest that a prehashed signature signs. The
  // key above comes first because its constructor initialises libsodium.
  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, 64);
  // Hashing by chunk keeps this pass to one 64 KiB buffer. A whole package held here would raise
  // the process's peak before the download and spoil the measurement.
  std::vector<std::uint8_t> chunk(kChunk);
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
  update.signature = key.signature_text({digest, 64}, true, "timestamp:1\tversion:0.1.8");
  update.download_time_limit = std::chrono::seconds(300);
  if (!murra::build::kTestBuild) {
    state.SkipWithError("the client trusts the bench's certificate in test builds only");
    return;
  }
  const auto folder =
      std::filesystem::temp_directory_path() / ("murra-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  Tls tls;
  if (!make_tls(tls, folder)) {
    std::filesystem::remove_all(folder);
    state.SkipWithError("couldn't make the server's certificate");
    return;
  }
  auto client = murra::shell::make_http_client(murra::shell::HttpOptions{tls.certificate_file});

  for (auto _ : state) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at zero, so the system picks a free one; getsockname reads it back for the
    // URL.
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    update.download_url =
        *murra::parse_url("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/p");
    // The socket already listens, so a client that connects before the thread reaches accept waits
    // in the queue.
    std::thread server(serve_once, listener, tls.context.get());

    const long before = current_rss_kib();
    auto bytes = murra::update::download_package(update, *client);
    const long peak = peak_rss_kib();
    // Joined before the error check, since leaving the loop with a joinable thread would end the
    // process, and before the close, since the server thread uses the listener.
    server.join();
    close(listener);
    if (!bytes) {
      state.SkipWithError(bytes.error().text.c_str());
      break;
    }
    state.counters["package_MiB"] = static_cast<double>(bytes->size()) / (1 << 20);
    state.counters["peak_growth_MiB"] = static_cast<double>(peak - before) / 1024;
    // KiB times 1024 over bytes: a growth of 102400 KiB for 104857600 bytes gives 1.0, one copy of
    // the package.
    state.counters["peak_over_size"] =
        static_cast<double>(peak - before) * 1024 / static_cast<double>(bytes->size());
  }
  std::filesystem::remove_all(folder);
}

// One iteration: the peak is a high-water mark of the whole process.
BENCHMARK(BM_DownloadAndVerifyPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
