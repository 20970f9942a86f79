#include "core/kit/stages.h"

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sk::kit::stages {
namespace {

constexpr std::uint64_t kMagic = 0x31736567617473ULL;  // "stages1"
constexpr std::size_t kCapacity = std::size_t{1} << 21;

// The file: magic, how many marks were taken, then the marks.
struct Header {
  std::uint64_t magic;
  std::uint64_t count;
};
constexpr std::size_t kBytes = sizeof(Header) + kCapacity * sizeof(Mark);

Header* header = nullptr;

#ifdef _WIN32
constexpr int kReadFlags = O_RDONLY | O_BINARY;
Mark* open_from_env() {
  const wchar_t* path = _wgetenv(L"SKERRIVALE_STAGES");
  if (!path || !*path) return nullptr;
  // As O_NOFOLLOW: a link at the path is opened itself, never followed.
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const auto size = static_cast<std::uint64_t>(kBytes);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                      static_cast<DWORD>(size), nullptr);
  CloseHandle(file);
  if (!mapping) return nullptr;
  void* at = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kBytes);
  CloseHandle(mapping);
  if (!at) return nullptr;
  header = static_cast<Header*>(at);
  header->magic = kMagic;
  return reinterpret_cast<Mark*>(header + 1);
}
#else
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
Mark* open_from_env() {
  const char* path = std::getenv("SKERRIVALE_STAGES");
  if (!path || !*path) return nullptr;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  void* at = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(kBytes)) == 0)
    at = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) return nullptr;
  header = static_cast<Header*>(at);
  header->magic = kMagic;
  return reinterpret_cast<Mark*>(header + 1);
}
#endif

std::int64_t read_clock(clockid_t id) noexcept {
  timespec t{};
  ::clock_gettime(id, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

namespace detail {
std::atomic<Mark*> ring{open_from_env()};

void put(Stage s, std::int64_t ns) noexcept {
  const std::uint64_t i = std::atomic_ref<std::uint64_t>(header->count).fetch_add(1, std::memory_order_relaxed);
  if (i < kCapacity) ring.load(std::memory_order_relaxed)[i] = Mark{ns, static_cast<std::uint32_t>(s), 0};
}
}  // namespace detail

std::int64_t now_ns() noexcept { return read_clock(CLOCK_MONOTONIC); }

std::int64_t from_realtime(std::int64_t realtime_ns) noexcept {
  return realtime_ns - (read_clock(CLOCK_REALTIME) - read_clock(CLOCK_MONOTONIC));
}

std::vector<Mark> read_file(const std::string& path) {
  std::vector<Mark> out;
  const int fd = ::open(path.c_str(), kReadFlags);
  if (fd < 0) return out;
  Header h{};
  if (::read(fd, &h, sizeof h) == static_cast<ssize_t>(sizeof h) && h.magic == kMagic) {
    out.resize(std::min<std::uint64_t>(h.count, kCapacity));
    const auto want = static_cast<ssize_t>(out.size() * sizeof(Mark));
    if (::read(fd, out.data(), static_cast<std::size_t>(want)) != want) out.clear();
  }
  ::close(fd);
  return out;
}

}  // namespace sk::kit::stages
