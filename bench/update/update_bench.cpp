// The two offline checks of an update beside the bare primitives they rest on:
// a 64 KiB manifest's signature and reading, and a 128 MiB installer's check;
// and a 128 MiB download from the loopback stand-in beside plain libcurl to memory.
#include <curl/curl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/base/encoding.h"
#include "core/kit/task.h"
#include "core/update/download.h"
#include "core/update/manifest.h"
#include "core/util/sha256.h"
#include "tools/sk-update-server/server.h"

namespace sk::bench {
namespace {

// A key pair made afresh in each process, with a manifest signed by it. The key is kept as hex and
// the signature as base64 for verify_manifest, and both also as raw bytes for the bare libsodium
// call.
struct Signed {
  Signed() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    key = encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
    manifest = R"({"version":"0.1.14","published":"2025-03-01T09:30:00Z","artifacts":{"linux-x86_64":)"
               R"({"url":"https://example.test/i","sha256":"00","size":1}}})";
    // Spaces after the closing brace are still valid JSON, so the text can be filled up to
    // kManifestMax. This must come before signing, because the signature covers the padding too.
    manifest.resize(update::kManifestMax, ' ');
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(), sk);
    sig_text = encoding::base64_encode(sig);
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char sig[crypto_sign_BYTES];
  std::string key, manifest, sig_text;
};

// Built on first use and then shared, so both signature benchmarks check the same bytes under the
// same key.
const Signed& signed_manifest() {
  static const Signed s;
  return s;
}

void BM_VerifyManifest64KiB(benchmark::State& state) {
  const Signed& s = signed_manifest();
  const std::string_view keys[] = {s.key};
  for (auto _ : state) {
    // Beyond the bare verification below, this takes the key and signature as text and reads the
    // manifest, so the gap between the two figures is the cost of that extra work.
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
    // The multiplication binds before the shift, and the cast keeps the low eight bits of the
    // result: index 0 gives 0, and index 1 gives 158 as an unsigned byte.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 2654435761u >> 24);
    return b;
  }();
  return bytes;
}

void BM_CheckDownload128MiB(benchmark::State& state) {
  const std::string& b = installer();
  // The expected digest is worked out once, ahead of the loop, so that only the check itself is
  // timed.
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
    // A new hasher for each round, since finish closes the digest of the one before.
    util::Sha256 h;
    h.update(b);
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_BareSha256128MiB)->Unit(benchmark::kMillisecond);

// The stand-in runs in a child forked before this process holds anything large, so
// the download's memory is measured alone.
struct Remote {
  pid_t pid = -1;
  std::string url;
  update::Artifact artifact;
};

// Forks on the first call and returns the same child afterwards. The child starts the server and
// sends one line, the address, a space and the installer's digest, through the pipe; the parent
// blocks until that line is complete.
const Remote& remote() {
  static const Remote r = [] {
    Remote out;
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    out.pid = ::fork();
    if (out.pid == 0) {
      ::close(fds[0]);
      update_server::Release rel;
      // The installer is built in the child, so its 128 MiB don't count towards the parent's
      // resident memory.
      rel.installer = installer();
      auto server = update_server::Server::start(std::string(64, '7'), rel);
      // The child leaves through _exit, which skips the exit handlers and stream buffers it
      // inherited from the parent.
      if (!server) ::_exit(1);
      const std::string line = (*server)->url() + " " + util::digest_hex(rel.installer) + "\n";
      if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now, so if the child dies early the read meets
    // the end of the pipe instead of blocking for ever. The line then has no space in it and the
    // process aborts.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    const auto space = line.find(' ');
    if (space == std::string::npos) std::abort();
    out.url = line.substr(0, space);
    // The size is written out here rather than sent, so it must stay equal to the length
    // installer() builds.
    out.artifact = {out.url + "/Skerrivale-Update.exe", line.substr(space + 1), 128u << 20};
    std::atexit([] {
      ::kill(remote().pid, SIGTERM);
      ::waitpid(remote().pid, nullptr, 0);
    });
    return out;
  }();
  return r;
}

// Resident memory now and at its peak since the last reset, in bytes.
std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Finding the field at position 0 makes this a prefix test. strtoull skips the blanks and
    // stops at the unit, so "VmRSS:   2048 kB" gives 2048, a number of KiB. A field that isn't
    // there gives 0.
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}
// On Linux this write sets VmHWM back to the present resident size. The temporary stream is
// flushed and closed at the end of the statement, so the reset is done on return.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_DownloadInstaller128MiB(benchmark::State& state) {
  const Remote& r = remote();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("sk-update-bench-" + std::to_string(::getpid()));
  auto rt = kit::Runtime::start("sk-update-bench", 1);
  if (!rt) {
    state.SkipWithError("no runtime");
    return;
  }
  double peak_mib = 0;
  for (auto _ : state) {
    std::optional<Result<std::filesystem::path>> got;
    // The peak is reset before the baseline is read and before the download starts, so the
    // difference leaves out memory peaks of earlier rounds.
    reset_peak();
    const std::uint64_t before = status_kib("VmRSS:");
    (*rt)->block_on([](update::Artifact a, std::filesystem::path f,
                       std::optional<Result<std::filesystem::path>>& out) -> asio::awaitable<void> {
      auto downloading = update::download_installer(std::move(f), std::move(a));
      out.emplace(co_await std::move(downloading));
    }(r.artifact, folder, got));
    // Both values are in KiB: a growth of 20,480 is reported as 20 MiB. The largest round is the
    // one kept.
    peak_mib = std::max(peak_mib, static_cast<double>(status_kib("VmHWM:") - before) / 1024.0);
    // An empty got means the coroutine stored no result; a filled one can still hold the
    // download's error, whose text is then shown.
    if (!got || !*got) state.SkipWithError(got ? got->error().to_string().c_str() : "no result");
    state.PauseTiming();
    std::error_code ec;
    // The saved file is removed off the clock, so the next round downloads into a fresh folder.
    std::filesystem::remove_all(folder, ec);
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peak_mib;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.artifact.size));
}
BENCHMARK(BM_DownloadInstaller128MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t to_string_body(char* data, std::size_t size, std::size_t n, void* user) {
  // libcurl calls this once for each piece received, and takes a return value other than the
  // piece's length as a failure that ends the transfer.
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

void BM_PlainCurlToMemory128MiB(benchmark::State& state) {
  const Remote& r = remote();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (auto _ : state) {
    std::string body;
    // Room for the whole body is reserved first, so appending never has to move what has already
    // arrived.
    body.reserve(r.artifact.size);
    // A handle of its own for each round also means a new connection each time, as the connection
    // cache goes with the handle.
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, r.artifact.url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, to_string_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(c) != CURLE_OK || body.size() != r.artifact.size) state.SkipWithError("download failed");
    curl_easy_cleanup(c);
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.artifact.size));
}
BENCHMARK(BM_PlainCurlToMemory128MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sk::bench

int main(int argc, char** argv) {
  // It runs whatever benchmarks are selected, because the fork has to come before signed_manifest,
  // installer or the runtime add to this process.
  sk::bench::remote();  // before anything large is made here
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
