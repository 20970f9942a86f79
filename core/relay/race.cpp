#include "core/relay/race.h"

#include <map>

#include "core/kit/select.h"
#include "core/kit/time.h"

namespace sk::relay {

using asio::ip::tcp;

std::vector<tcp::endpoint> interleave_families(const std::vector<tcp::endpoint>& addresses) {
  if (addresses.empty()) return {};
  const bool first_v6 = addresses.front().address().is_v6();
  std::vector<tcp::endpoint> same, other;
  for (const auto& a : addresses) (a.address().is_v6() == first_v6 ? same : other).push_back(a);
  std::vector<tcp::endpoint> out;
  out.reserve(addresses.size());
  for (std::size_t i = 0; i < same.size() || i < other.size(); ++i) {
    if (i < same.size()) out.push_back(same[i]);
    if (i < other.size()) out.push_back(other[i]);
  }
  return out;
}

std::string addresses_text(const std::vector<tcp::endpoint>& addresses) {
  std::string out;
  for (const auto& a : addresses) {
    if (!out.empty()) out += ", ";
    out += a.address().to_string();
  }
  return out;
}

namespace {

class SocketConnector final : public Connector {
 public:
  explicit SocketConnector(const asio::any_io_executor& ex) : ex_(ex) {}
  ~SocketConnector() override {
    for (auto& [id, s] : slots_) shut(*s);
  }

  void open(std::size_t id, const tcp::endpoint& to, Done done) override {
    auto slot = std::make_shared<Slot>(ex_);
    slots_[id] = slot;
    slot->socket.async_connect(to, [slot, done = std::move(done)](const asio::error_code& ec) {
      if (slot->closed) return;
      slot->closed = true;
      done(ec, std::move(slot->socket));
    });
  }

  void close(std::size_t id) override {
    auto it = slots_.find(id);
    if (it == slots_.end()) return;
    shut(*it->second);
    slots_.erase(it);
  }

 private:
  struct Slot {
    explicit Slot(const asio::any_io_executor& ex) : socket(ex) {}
    tcp::socket socket;
    bool closed = false;
  };
  static void shut(Slot& s) {
    s.closed = true;
    asio::error_code ec;
    s.socket.close(ec);
  }

  asio::any_io_executor ex_;
  std::map<std::size_t, std::shared_ptr<Slot>> slots_;
};

}  // namespace

std::unique_ptr<Connector> socket_connector(const asio::any_io_executor& ex) {
  return std::make_unique<SocketConnector>(ex);
}

std::shared_ptr<Race> Race::make(Clock& clock, Connector& connector, std::vector<tcp::endpoint> order) {
  return std::shared_ptr<Race>(new Race(clock, connector, std::move(order)));
}

void Race::start_next() {
  const std::size_t id = started_++;
  ++running_;
  last_start_ = clock_.now();
  open_.push_back(true);
  std::weak_ptr<Race> weak = weak_from_this();
  connector_.open(id, order_[id], [weak, id](asio::error_code ec, tcp::socket socket) {
    auto self = weak.lock();
    if (!self || !self->open_[id]) return;
    self->open_[id] = false;
    --self->running_;
    if (!ec && !self->won_ && !self->stopped_) {
      self->won_.emplace(Won{std::move(socket), self->order_[id]});
    } else if (ec) {
      self->last_error_ = ec;
    }
    self->changed_.notify_one();
  });
}

void Race::close_all() {
  for (std::size_t id = 0; id < open_.size(); ++id) {
    if (!open_[id]) continue;
    open_[id] = false;
    --running_;
    connector_.close(id);
  }
}

asio::awaitable<Result<Won>> Race::run() {
  auto self = shared_from_this();
  if (order_.empty()) co_return Error("no addresses");
  for (;;) {
    auto ticket = changed_.ticket();
    if (stopped_) {
      close_all();
      co_return Error("cut short");
    }
    if (won_) {
      close_all();
      co_return std::move(*won_);
    }
    if (started_ < order_.size() && (running_ == 0 || clock_.now() >= last_start_ + kNextAddressAfter)) {
      start_next();
      continue;
    }
    if (running_ == 0) co_return Error(last_error_.message());
    if (started_ < order_.size()) {
      kit::Deadline next(clock_, last_start_ + kNextAddressAfter);
      co_await kit::select(next, ticket);
    } else {
      co_await ticket.async_wait();
    }
  }
}

void Race::stop() {
  stopped_ = true;
  changed_.notify_one();
}

std::vector<tcp::endpoint> Race::tried() const {
  return std::vector<tcp::endpoint>(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(started_));
}

}  // namespace sk::relay
