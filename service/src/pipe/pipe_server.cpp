#include "service/src/pipe/pipe_server.h"

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/version.h"
#include "core/config/files/files.h"

namespace sk::hub {

namespace {

constexpr std::string_view kTarget = "skerrivale_service::hub";

// The first ill-formed sequence, for the cause of a line that is not UTF-8.
Error utf8_error(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const text::Decoded d = text::decode_one(bytes.substr(at));
    if (!d.valid) return Error::format("invalid utf-8 sequence of {} bytes from index {}", d.length, at);
    at += d.length;
  }
  return Error("invalid utf-8");
}

// Drops Unicode white space at the end only.
std::string_view trim_end(std::string_view s) {
  std::size_t keep = 0, at = 0;
  while (at < s.size()) {
    const text::Decoded d = text::decode_one(s.substr(at));
    at += d.length;
    if (!text::is_white_space(d.scalar)) keep = at;
  }
  return s.substr(0, keep);
}

Status write_from_service(PipeClient& client, const FromService& answer) {
  std::string line = from_service_line(answer);
  line.push_back('\n');
  return client.write_all(line);
}

// Takes the waker out however the conversation ends.
class WakerGuard {
 public:
  WakerGuard(Showing& showing, PipeClient& client)
      : showing_(showing), id_(showing.add_waker([&client] { client.wake(); })) {}
  ~WakerGuard() { showing_.remove_waker(id_); }
  WakerGuard(const WakerGuard&) = delete;
  WakerGuard& operator=(const WakerGuard&) = delete;

 private:
  Showing& showing_;
  std::uint64_t id_;
};

}  // namespace

Result<PipeLine> read_pipe_line(PipeClient& client, LineBuffers& b, std::optional<Instant> deadline, Clock& clock) {
  constexpr std::size_t kCap = kMaxLine + 1;
  while (true) {
    if (!b.ahead.empty() && b.line.size() < kCap) {
      const std::size_t room = kCap - b.line.size();
      const std::size_t lf = b.ahead.find('\n');
      const std::size_t take = std::min(lf == std::string::npos ? b.ahead.size() : lf + 1, room);
      b.line.append(b.ahead, 0, take);
      b.ahead.erase(0, take);
    }
    if (b.line.empty() || (b.line.back() != '\n' && b.line.size() < kCap)) {
      std::optional<Duration> timeout;
      if (deadline) {
        const Instant now = clock.now();
        timeout = now >= *deadline ? Duration::zero() : *deadline - now;
      }
      SK_TRY(PipeClient::Read r, client.read(timeout));
      switch (r.got) {
        case PipeClient::Got::Bytes:
          b.ahead.append(r.bytes);
          continue;
        case PipeClient::Got::Woken:
          return PipeLine{PipeLine::Kind::Woken, {}};
        case PipeClient::Got::TimedOut:
          return PipeLine{PipeLine::Kind::TimedOut, {}};
        case PipeClient::Got::End:
          if (b.line.empty()) return PipeLine{PipeLine::Kind::End, {}};
          break;
      }
    }
    if (b.line.back() != '\n' && b.line.size() > kMaxLine) {
      return Error::format("a line longer than {} bytes", kMaxLine);
    }
    std::string bytes = std::exchange(b.line, {});
    if (!text::is_valid_utf8(bytes)) return Error("a line that is not UTF-8", utf8_error(bytes));
    bytes.resize(trim_end(bytes).size());
    return PipeLine{PipeLine::Kind::Line, std::move(bytes)};
  }
}

std::optional<RefusalReason> admission_verdict(const Client& client, DeskKind desk) {
  if (!client.console || !client.ours) return RefusalReason::Stranger;
  if (desk == DeskKind::Desktop) return RefusalReason::OwnDesktop;
  if (desk == DeskKind::Prompt && !client.elevated) return RefusalReason::NotElevated;
  return std::nullopt;
}

Status handle_client(PipeClient& client, HubShared& shared, const PipeSystem& system) {
  // Identification: nothing is written before the client is known to be ours.
  auto pid_read = client.process_id();
  if (!pid_read) return Error("could not ask which process connected");
  const std::uint32_t pid = *pid_read;
  if (Status opened = client.open_process(); !opened) {
    return std::move(opened).error().wrap(fmt::format("opening process {}", pid));
  }
  ClientIdentity identity;
  if (auto s = client.session()) identity.session = *s;
  if (auto path = client.image_path()) identity.ours = same_path(*path, shared.client_program);
  if (auto e = client.elevated()) identity.elevated = *e;
  if (!client.still_running()) return Error::format("process {} had ended by the time it was looked at", pid);
  if (!identity.ours) return Error::format("process {} is not {}", pid, fsutil::path_text(shared.client_program));

  // Hellos: the client's first, ours before comparing.
  LineBuffers buffers;
  const Instant deadline = system.clock->now() + kHelloWait;
  std::optional<std::string> first;
  while (!first) {
    auto got = read_pipe_line(client, buffers, deadline, *system.clock);
    if (!got || got->kind == PipeLine::Kind::End || got->kind == PipeLine::Kind::TimedOut) {
      return Error::format("process {} said no hello", pid);
    }
    if (got->kind == PipeLine::Kind::Line) first = std::move(got->text);
  }
  auto hello = read_hello(*first);
  if (!hello) return std::move(hello).error().wrap("its hello");
  const Hello ours{1, std::string(kAppVersion)};
  std::string hello_text = hello_line(ours);
  hello_text.push_back('\n');
  SK_CHECK(client.write_all(hello_text));
  if (hello->service != ours.service || hello->app_version != ours.app_version) {
    return Error::format("process {} is {}, and this is {}", pid, hello->app_version, ours.app_version);
  }

  // The conversation.
  Client facts = client_facts(identity, system.console_session());
  log::info(kTarget, "process {} connected: {}", pid, client_log_form(facts));
  WakerGuard waker(shared.showing, client);
  auto [desk, seen] = shared.showing.read();
  bool relayed = false;
  std::optional<RefusalReason> reported_refusal;
  SK_CHECK(write_from_service(client, FromService{FromService::Desk{desk, !admission_verdict(facts, desk)}}));

  while (true) {
    const auto [now_showing, version] = shared.showing.read();
    if (version != seen) {
      const DeskKind old = desk;
      desk = now_showing;
      seen = version;
      facts = client_facts(identity, system.console_session());
      if (relayed && old != DeskKind::Desktop) {
        shared.queue(ToDesk{ToDesk::ReleaseAll{}});
        relayed = false;
      }
      reported_refusal.reset();
      SK_CHECK(write_from_service(client, FromService{FromService::Desk{desk, !admission_verdict(facts, desk)}}));
      continue;
    }

    auto got = read_pipe_line(client, buffers);
    if (!got || got->kind == PipeLine::Kind::End) {
      if (relayed) shared.queue(ToDesk{ToDesk::ReleaseAll{}});
      log::info(kTarget, "process {} disconnected", pid);
      if (!got) return std::move(got).error();
      return {};
    }
    if (got->kind != PipeLine::Kind::Line) continue;

    auto request = read_to_service(got->text);
    if (!request) {
      log::warn(kTarget, "a line from process {} this build cannot read: {}", pid, request.error().to_string());
      continue;
    }
    if (auto* inject = std::get_if<ToService::Inject>(&request->request)) {
      const auto verdict = admission_verdict(facts, desk);
      if (!verdict) {
        if (!relayed) {
          log::info(kTarget, "input from process {} reached {}", pid, desk_log_name(desk));
          relayed = true;
        }
        shared.queue(ToDesk{ToDesk::Inject{desk, std::move(inject->event)}});
      } else if (verdict != reported_refusal) {
        log::info(kTarget, "input from process {} refused at {}: {}", pid, desk_log_name(desk),
                  refusal_log_name(*verdict));
        reported_refusal = verdict;
        SK_CHECK(write_from_service(client, FromService{FromService::Refused{*verdict}}));
      }
      continue;
    }
    // Ctrl+Alt+Del needs only the console and the right program, whatever is in front.
    if (facts.console && facts.ours) {
      log::info(kTarget, "Ctrl+Alt+Del for process {}", pid);
      if (system.press_ctrl_alt_del) system.press_ctrl_alt_del();
    } else {
      log::info(kTarget, "Ctrl+Alt+Del refused for process {}: {}", pid, refusal_log_name(RefusalReason::Stranger));
      SK_CHECK(write_from_service(client, FromService{FromService::Refused{RefusalReason::Stranger}}));
    }
  }
}

void client_task(PipeClient& client, HubShared& shared, const PipeSystem& system) {
  if (Status done = handle_client(client, shared, system); !done) {
    log::info(kTarget, "a client: {}", done.error().to_string());
  }
}

}  // namespace sk::hub
