#pragma once
// For tests and the fuzz target: a host that records what the registry tells it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/transfer/receiving/host.h"

namespace sk::transfer::testing {

// Polls for what another thread (the writer) brings about, with a generous safety limit.
inline bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 4000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class RecordingHost : public TransferHost {
 public:
  struct Failure {
    std::string peer;
    std::uint64_t seq;
    std::uint16_t item;
    std::string text;
  };
  struct Progress {
    std::string name;
    std::uint64_t received, total;
  };
  struct Arrived {
    std::uint64_t seq;
    std::uint16_t item;
    Bytes data;
  };
  struct Finished {
    std::string peer;
    std::uint64_t seq;
    IncomingOffer offer;
  };
  struct Placed {
    std::optional<Path> folder;
    std::string name;
    Path written;
  };

  // What the host answers; tests change them before the registry asks.
  Result<std::optional<Path>> staging = std::optional<Path>();
  std::optional<FreeSpace> space;  // none: the real free space
  std::function<Result<Path>(const Placed&)> place;  // none: the written path
  std::string own = "Birch";  // the name other computers know this one by

  void send_message(const std::string& peer, protocol::Message m) override {
    std::lock_guard lock(mu_);
    messages.push_back(std::move(m));
    cv_.notify_all();
  }
  std::string computer_name(const std::string& peer) override { return "Name of " + peer; }
  void item_progress(const std::string&, const std::string& name, std::uint64_t r, std::uint64_t t) override {
    std::lock_guard lock(mu_);
    progress.push_back({name, r, t});
  }
  void item_failed(const std::string& peer, std::uint64_t seq, std::uint16_t item, const std::string& text) override {
    std::lock_guard lock(mu_);
    failures.push_back({peer, seq, item, text});
    cv_.notify_all();
  }
  void item_in_memory(const std::string&, std::uint64_t seq, std::uint16_t item, Bytes data,
                      const ClipItem&) override {
    std::lock_guard lock(mu_);
    arrived.push_back({seq, item, std::move(data)});
  }
  Result<std::optional<Path>> staging_folder() override { return staging; }
  Result<Path> place_file(const std::optional<Path>& folder, const std::string& name, const Path& written,
                          const ClipItem&) override {
    Placed p{folder, name, written};
    {
      std::lock_guard lock(mu_);
      placed.push_back(p);
    }
    return place ? place(p) : Result<Path>(written);
  }
  FreeSpace free_space(const Path& path) override {
    std::lock_guard lock(mu_);
    ++free_space_asked;
    return space ? *space : TransferHost::free_space(path);
  }
  std::string own_name() override { return own; }
  void offer_finished(const std::string& peer, std::uint64_t seq, IncomingOffer offer) override {
    std::lock_guard lock(mu_);
    finished.push_back({peer, seq, std::move(offer)});
    cv_.notify_all();
  }

  // Waits (with a generous safety limit, never a timing rule) until pred holds.
  bool wait(const std::function<bool()>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), pred);
  }
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }

  std::vector<protocol::Message> messages;
  std::vector<Failure> failures;
  std::vector<Progress> progress;
  std::vector<Arrived> arrived;
  std::vector<Placed> placed;
  std::vector<Finished> finished;
  int free_space_asked = 0;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace sk::transfer::testing
