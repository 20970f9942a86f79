#include "platform/windows/link/link.h"

#include <thread>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/thread.h"
#include "core/base/version.h"

namespace sk::windows {

namespace {

constexpr std::string_view kTarget = "skerrivale_platform::windows_lock_screen";
constexpr std::chrono::seconds kPauseBetweenConnections{10};

bool is_control(Key k) { return k == Key::ControlLeft || k == Key::ControlRight; }
bool is_alt(Key k) { return k == Key::AltLeft || k == Key::AltRight; }

std::string_view trim_end(std::string_view line) {
  while (!line.empty() && std::string_view(" \t\r\n\v\f").find(line.back()) != std::string_view::npos) {
    line.remove_suffix(1);
  }
  return line;
}

// Applies one line of the service's; only a read error of the pipe ends the link.
void take_service_line(std::string_view line, LinkState& link) {
  auto answer = read_service_line(line);
  if (!answer) {
    log::warn(kTarget, "a line from the service this build cannot read: {}", answer.error());
    return;
  }
  if (const auto* desk = std::get_if<hub::FromService::Desk>(&answer->answer)) {
    log::info(kTarget, "the service says {} is in front; this core's input {} it", hub::desk_log_name(desk->showing),
              desk->admitted ? "reaches" : "does not reach");
    link.set_showing(static_cast<std::uint8_t>(desk->showing));
    link.admitted = desk->admitted;
  } else {
    const auto& refused = std::get<hub::FromService::Refused>(answer->answer);
    log::info(kTarget, "the service did not act on something: {}", hub::refusal_log_name(refused.reason));
  }
}

Status write_requests(ServicePipe& pipe, RequestQueue& requests) {
  for (const hub::ToService& r : requests.take_all()) {
    std::string line = hub::to_service_line(r);
    line.push_back('\n');
    SK_CHECK(pipe.write_all(line));
  }
  return {};
}

}  // namespace

ChordTracker::Outcome ChordTracker::look(const InjectEvent& event) {
  if (std::holds_alternative<InjectEvent::ReleaseAll>(event.event)) {
    held_.clear();
    taken_ = false;
    return Outcome::Pass;
  }
  const auto* k = std::get_if<InjectEvent::Key>(&event.event);
  if (!k) return Outcome::Pass;
  if (is_control(k->code) || is_alt(k->code)) {
    if (k->down) {
      held_.insert(k->code);
    } else {
      held_.erase(k->code);
    }
    return Outcome::Pass;
  }
  if (k->code != Key::Delete) return Outcome::Pass;
  if (k->down) {
    const bool control = held_.count(Key::ControlLeft) || held_.count(Key::ControlRight);
    const bool alt = held_.count(Key::AltLeft) || held_.count(Key::AltRight);
    if (!control || !alt) return Outcome::Pass;
    taken_ = true;
    return Outcome::Chord;
  }
  if (!taken_) return Outcome::Pass;
  taken_ = false;
  return Outcome::Swallow;
}

bool RequestQueue::push(hub::ToService request) {
  std::function<void()> waker;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    items_.push_back(std::move(request));
    waker = waker_;
  }
  if (waker) waker();
  return true;
}

std::deque<hub::ToService> RequestQueue::take_all() {
  std::lock_guard lock(mu_);
  return std::exchange(items_, {});
}

void RequestQueue::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
}

void RequestQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  items_.clear();
  waker_ = nullptr;
}

bool offer_to_service(LockScreenClient& client, const InjectEvent& event) {
  std::lock_guard lock(client.chord_mu);
  const ChordTracker::Outcome outcome = client.chord.look(event);
  if (!client.link->connected) {
    // Injected here: the Delete release must not be swallowed later.
    if (outcome == ChordTracker::Outcome::Chord) client.chord.clear_taken();
    return false;
  }
  if (outcome == ChordTracker::Outcome::Chord) {
    log::info(kTarget, "Ctrl+Alt+Del from the computer driving this one; asking the service");
    client.requests->push(hub::ToService{hub::ToService::SendSas{}});
    return true;
  }
  if (outcome == ChordTracker::Outcome::Swallow) return true;
  if (!client.link->admitted) return false;
  return client.requests->push(hub::ToService{hub::ToService::Inject{event}});
}

std::optional<std::string> LineReader::next_line() {
  const std::size_t end = buffer_.find('\n', start_);
  if (end == std::string::npos) {
    // Keep only what is not yet a line.
    buffer_.erase(0, start_);
    start_ = 0;
    return std::nullopt;
  }
  std::string line = buffer_.substr(start_, end - start_);
  start_ = end + 1;
  return line;
}

Result<hub::FromService> read_service_line(std::string_view line) {
  if (!text::is_valid_utf8(line)) return Error("a line that is not UTF-8");
  return hub::read_from_service(trim_end(line));
}

hub::Hello hello_of_this_build() { return hub::Hello{1, kAppVersion}; }

bool hello_equal(const hub::Hello& a, const hub::Hello& b) {
  return a.service == b.service && a.app_version == b.app_version;
}

Status service_pipe_client(ServicePipe& pipe, RequestQueue& requests, LinkState& link) {
  const hub::Hello ours = hello_of_this_build();
  SK_CHECK(pipe.write_all(hub::hello_line(ours) + "\n"));

  LineReader lines;
  std::optional<std::string> first;
  while (!(first = lines.next_line())) {
    SK_TRY(auto bytes, pipe.read_or_wake());
    if (!bytes) continue;  // requests wait for the hellos
    if (bytes->empty()) return Error("the service closed the pipe before saying hello");
    lines.feed(*bytes);
  }
  auto theirs = text::is_valid_utf8(*first) ? hub::read_hello(trim_end(*first))
                                            : Result<hub::Hello>(Error("a line that is not UTF-8"));
  if (!theirs) return std::move(theirs).error().wrap("the service's hello");
  if (!hello_equal(*theirs, ours)) {
    // Hellos differ only across an update: the number changes with the version.
    return Error::format("the service is {} and this is {}: one of them is mid-update", theirs->app_version,
                         ours.app_version);
  }
  log::info(kTarget, "connected to the service, for the lock screen");
  link.connected = true;

  while (true) {
    while (auto line = lines.next_line()) take_service_line(*line, link);
    SK_CHECK(write_requests(pipe, requests));
    SK_TRY(auto bytes, pipe.read_or_wake());
    if (!bytes) continue;
    if (bytes->empty()) return {};
    lines.feed(*bytes);
  }
}

void service_link_loop(ServiceConnector& connector, RequestQueue& requests, LinkState& link,
                       const std::function<bool(std::chrono::seconds)>& pause) {
  bool told_no_service = false;
  while (true) {
    ServiceConnector::Opened opened = connector.open();
    Status ended = opened.pipe ? Status{} : Status(opened.error);
    if (opened.pipe) {
      ServicePipe* pipe = opened.pipe.get();
      requests.set_waker([pipe] { pipe->wake(); });
      ended = service_pipe_client(*pipe, requests, link);
      requests.set_waker(nullptr);
      opened.pipe.reset();
    }
    if (ended.ok()) {
      log::info(kTarget, "the service closed its pipe");
    } else if (opened.not_found) {
      if (!told_no_service) log::debug(kTarget, "no service to reach the lock screen with: {}", ended.error());
      told_no_service = true;
    } else {
      log::warn(kTarget, "the service's pipe: {}", ended.error());
    }
    link.reset();
    if (!pause(kPauseBetweenConnections)) return;
    // Nothing typed while the link was down may reach the secure desktop later.
    (void)requests.take_all();
  }
}

std::shared_ptr<LockScreenClient> start_service_pipe(std::shared_ptr<ServiceConnector> connector) {
  auto client = std::make_shared<LockScreenClient>();
  constexpr std::size_t kStack = 2 * 1024 * 1024;
  auto thread = Thread::spawn(
      "service-link",
      [connector = std::move(connector), requests = client->requests, link = client->link] {
        service_link_loop(*connector, *requests, *link, [](std::chrono::seconds s) {
          std::this_thread::sleep_for(s);
          return true;
        });
      },
      kStack);
  if (!thread) {
    log::warn(kTarget, "could not start the service's pipe: {}", thread.error());
  } else {
    thread->detach();
  }
  return client;
}

}  // namespace sk::windows
