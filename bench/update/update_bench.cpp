// The two offline checks of an update beside the bare primitives they rest on:
// a 64 KiB manifest's signature and reading, and a 128 MiB installer's check.
#include <sodium.h>

#include <string>

#include <benchmark/benchmark.h>

#include "core/base/encoding.h"
#include "core/update/manifest.h"
#include "core/util/sha256.h"

namespace sk::bench {
namespace {

struct Signed {
  Signed() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    key = encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
    manifest = R"({"version":"0.1.14","published":"2025-03-01T09:30:00Z","artifacts":{"linux-x86_64":)"
               R"({"url":"https://example.test/i","sha256":"00","size":1}}})";
    manifest.resize(update::kManifestMax, ' ');
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(), sk);
    sig_text = encoding::base64_encode(sig);
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char sig[crypto_sign_BYTES];
  std::string key, manifest, sig_text;
};

const Signed& signed_manifest() {
  static const Signed s;
  return s;
}

void BM_VerifyManifest64KiB(benchmark::State& state) {
  const Signed& s = signed_manifest();
  const std::string_view keys[] = {s.key};
  for (auto _ : state) {
    auto m = update::verify_manifest(s.manifest, s.sig_text, keys);
    if (!m) state.SkipWithError("refused");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.manifest.size()));
}
BENCHMARK(BM_VerifyManifest64KiB);

void BM_BareEd25519Verify64KiB(benchmark::State& state) {
  const Signed& s = signed_manifest();
  for (auto _ : state) {
    int rc = crypto_sign_verify_detached(s.sig, reinterpret_cast<const unsigned char*>(s.manifest.data()),
                                         s.manifest.size(), s.pk);
    benchmark::DoNotOptimize(rc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.manifest.size()));
}
BENCHMARK(BM_BareEd25519Verify64KiB);

const std::string& installer() {
  static const std::string bytes = [] {
    std::string b(128u << 20, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 2654435761u >> 24);
    return b;
  }();
  return bytes;
}

void BM_CheckDownload128MiB(benchmark::State& state) {
  const std::string& b = installer();
  const update::Artifact a{"", util::digest_hex(b), b.size()};
  for (auto _ : state) {
    auto r = update::check_download(b, a);
    if (!r) state.SkipWithError("mismatch");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_CheckDownload128MiB)->Unit(benchmark::kMillisecond);

void BM_BareSha256128MiB(benchmark::State& state) {
  const std::string& b = installer();
  for (auto _ : state) {
    util::Sha256 h;
    h.update(b);
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_BareSha256128MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sk::bench

BENCHMARK_MAIN();
