// Package verification throughput for a 100 MB package, prehashed and legacy signatures.
#include <benchmark/benchmark.h>

#include <vector>

#include "update/minisign.hpp"
#include "update_signing.hpp"

namespace {

constexpr size_t kSize = 100u << 20;

const std::vector<std::uint8_t>& package() {
  // Built on first use and shared by both benchmarks, so they verify the same bytes and the random
  // fill is paid for once.
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out(kSize);
    randombytes_buf(out.data(), out.size());
    out[0] = 'M';
    out[1] = 'Z';
    return out;
  }();
  return bytes;
}

void verify(benchmark::State& state, bool prehashed) {
  // The key comes before package() because its constructor initialises libsodium, which should
  // happen before randombytes_buf runs.
  murra::bench::BenchKey key;
  const auto& data = package();
  std::string signature;
  if (prehashed) {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    signature = key.signature_text({digest, sizeof digest}, true, "timestamp:1\tversion:0.1.8");
  } else {
    signature = key.signature_text(data, false, "timestamp:1\tversion:0.1.8");
  }
  const std::string pubkey = key.public_text();
  // Hashing and signing above stay outside the timed loop. In both cases verify_package gets the
  // whole package, not the digest.
  for (auto _ : state) {
    auto result = murra::update::verify_package(data, signature, pubkey, "0.1.8", true);
    if (!result) state.SkipWithError(result.error().text.c_str());
  }
  // Each pass counts as 100 MiB, so ten passes in two seconds of CPU time would report 500 MiB/s.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_VerifyPrehashed(benchmark::State& state) {
  verify(state, true);
}
void BM_VerifyLegacy(benchmark::State& state) {
  verify(state, false);
}

BENCHMARK(BM_VerifyPrehashed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyLegacy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
