// One inject line from a client through the service's pipe server and writer thread
// to the helper's standard input, beside a plain relay of the same bytes; and the
// request reader beside the bare event reader.
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <thread>

#include "core/base/log.h"
#include "core/input/input_json.h"
#include "core/json/reader.h"
#include "service/src/linux.h"
#include "bench/smoke.h"

namespace {

using namespace sk;

const std::string kEvent = R"({"Key":{"code":"KeyB","down":true,"text":"b"}})";
const std::string kLine = R"({"inject":{"Key":{"code":"KeyB","down":true,"text":"b"}}})";

// Reads one whole line from the fd.
void read_line(int fd, std::string& pending) {
  char buf[4096];
  while (pending.find('\n') == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) std::abort();
    pending.append(buf, static_cast<std::size_t>(n));
  }
  pending.erase(0, pending.find('\n') + 1);
}

void write_line(int fd, const std::string& line) {
  std::string bytes = line + "\n";
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
}

void BM_InjectThroughTheService(benchmark::State& state) {
  log::set_filter("off");
  int sv[2], out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  auto exe = hub::own_executable();
  auto shared = std::make_shared<hub::HubShared>(*exe);
  shared->showing.write(hub::DeskKind::LockScreen);
  auto [tx, rx] = hub::desk_queue();
  shared->set_helper(std::move(tx));
  std::thread writer(hub::write_to_desk, hub::make_fd_input(out[1]), std::move(rx));
  hub::PipeSystem system;
  const std::uint32_t uid = ::getuid();
  system.console_session = [uid] { return std::optional<std::uint32_t>(uid); };
  std::thread server([&, client = std::shared_ptr<hub::PipeClient>(hub::make_socket_client(sv[1]))] {
    (void)hub::handle_client(*client, *shared, system);
  });
  write_line(sv[0], R"({"service":1,"app_version":"0.1.13"})");
  std::string from_service, at_helper;
  read_line(sv[0], from_service);  // hello
  read_line(sv[0], from_service);  // desk
  for (auto _ : state) {
    write_line(sv[0], kLine);
    read_line(out[0], at_helper);
  }
  ::shutdown(sv[0], SHUT_RDWR);
  server.join();
  shared->set_helper(std::nullopt);
  writer.join();
  ::close(sv[0]);
  ::close(out[0]);
}

void BM_PlainRelay(benchmark::State& state) {
  int sv[2], out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  std::thread relay([in = sv[1], to = out[1]] {
    char buf[8192];
    while (true) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n <= 0) break;
      if (::write(to, buf, static_cast<std::size_t>(n)) != n) break;
    }
    ::close(in);
    ::close(to);
  });
  std::string at_helper;
  for (auto _ : state) {
    write_line(sv[0], kLine);
    read_line(out[0], at_helper);
  }
  ::shutdown(sv[0], SHUT_RDWR);
  relay.join();
  ::close(sv[0]);
  ::close(out[0]);
}

void BM_ReadToServiceLine(benchmark::State& state) {
  for (auto _ : state) {
    auto r = hub::read_to_service(kLine);
    benchmark::DoNotOptimize(r);
  }
}

void BM_ReadInjectEventAlone(benchmark::State& state) {
  for (auto _ : state) {
    json::Reader r(kEvent);
    InjectEvent e;
    bool ok = read_inject_event(r, e) && r.finish();
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(e);
  }
}

BENCHMARK(BM_InjectThroughTheService)->Repetitions(sk::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainRelay)->Repetitions(sk::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadToServiceLine)->Repetitions(sk::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadInjectEventAlone)->Repetitions(sk::bench::repetitions(5))->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
