/*
 * Serves a signed manifest, its signature and the installer over loopback HTTP, and bends the
 * installer's replies by script. Server::start checks the seed, binds a port, builds the first
 * offer and only then starts the serving thread. Request handlers and the in-process calls meet in
 * the fields under mu_; a reply body is sent after its handler has returned, so it holds its own
 * share of the bytes and not the lock. stop() sets a flag the chunked installer replies watch,
 * then joins the thread.
 */
#include "tools/sk-update-server/server.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "core/base/encoding.h"
#include "core/json/codec.h"
#include "core/json/value.h"
#include "core/util/sha256.h"

namespace sk::update_server {
namespace {

constexpr std::size_t kPiece = 16 * 1024;

std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Compared as unsigned, since where char is signed the bytes of UTF-8 text above 0x7f would be
    // negative and be escaped as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += fmt::format("\\u{:04x}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// "bytes=N-" as curl sends it; anything else is no range here.
std::optional<std::uint64_t> range_start(const std::string& value) {
  // "bytes=100-" gives 100. "bytes=0-99" fails the last-character test, "bytes=-" has no digits (b
  // == e), and "bytes=5-9-" leaves p short of e.
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit) || !value.ends_with('-')) return std::nullopt;
  std::uint64_t n = 0;
  const char* b = value.data() + kUnit.size();
  const char* e = value.data() + value.size() - 1;
  auto [p, ec] = std::from_chars(b, e, n);
  if (ec != std::errc() || p != e || b == e) return std::nullopt;
  return n;
}

// The one script in force; a count of 0 means there is none.
struct Scripted {
  Lie lie = Lie::None;
  std::uint64_t at = 0;
  std::uint64_t pause_ms = 0;
  std::uint64_t count = 0;
};

class ServerImpl final : public Server {
 public:
  explicit ServerImpl(std::string seed) : seed_(std::move(seed)) {}
  ~ServerImpl() override { stop(); }

  Status listen(Release release) {
    server_ = std::make_unique<httplib::Server>();
    server_->Get("/version.json", [this](const httplib::Request& rq, httplib::Response& res) {
      // note() locks mu_ itself and the mutex is not recursive, so it has to run before the lock
      // below is taken.
      note(rq);
      std::lock_guard lock(mu_);
      serve_text(res, manifest_, chunked_);
    });
    server_->Get("/version.json.sig", [this](const httplib::Request& rq, httplib::Response& res) {
      note(rq);
      std::lock_guard lock(mu_);
      serve_text(res, signature_, chunked_);
    });
    server_->Get("/Skerrivale-Update.exe", [this](const httplib::Request& rq, httplib::Response& res) {
      note(rq);
      serve_installer(rq, res);
    });
    server_->Get("/_test/requests", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(requests_json(), "application/json");
    });
    server_->Post("/_test/lie", [this](const httplib::Request& rq, httplib::Response& res) { test_lie(rq, res); });
    // Binding comes before offer() because the manifest holds the installer's URL, port included.
    // offer() in turn comes before the thread, so the first request already finds a manifest.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return Error("could not listen on 127.0.0.1");
    url_ = fmt::format("http://127.0.0.1:{}", port_);
    offer(std::move(release));
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
    return {};
  }

  const std::string& url() const override { return url_; }

  void stop() override {
    // Set before the join: a reply in the middle of a long pause sees it within one 10 ms step and
    // gives up, where the join would otherwise wait the pause out. A second call, as from the
    // destructor, finds nothing left to join.
    stopping_.store(true);
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  void offer(Release release) override {
    // Built while release.installer is still whole, as the digest and size are taken from it; it
    // is moved away below. Hashing and signing happen outside the lock.
    std::string manifest = manifest_for(release, url_ + "/Skerrivale-Update.exe");
    auto sig = sign_with_seed(seed_, manifest);
    std::lock_guard lock(mu_);
    // A new shared string, not a change in place: downloads under way keep the bytes they started
    // with.
    installer_ = std::make_shared<const std::string>(std::move(release.installer));
    manifest_ = std::move(manifest);
    signature_ = sig ? std::move(*sig) : std::string();
    chunked_ = false;
  }

  // Leaves the installer and any script alone; the next offer() replaces these bytes and turns
  // chunking off.
  void serve_raw(std::string manifest, std::string signature, bool chunked) override {
    std::lock_guard lock(mu_);
    manifest_ = std::move(manifest);
    signature_ = std::move(signature);
    chunked_ = chunked;
  }

  void lie(Lie lie, std::uint64_t at, std::uint64_t pause_ms, std::uint64_t count) override {
    std::lock_guard lock(mu_);
    // Replaces the script in force, nothing is queued. With count 0 the installer is served
    // honestly again.
    script_ = {lie, at, pause_ms, count};
  }

  std::vector<Seen> requests() const override {
    std::lock_guard lock(mu_);
    return seen_;
  }

  std::string manifest() const override {
    std::lock_guard lock(mu_);
    return manifest_;
  }

 private:
  void note(const httplib::Request& rq) {
    std::lock_guard lock(mu_);
    seen_.push_back({rq.path, rq.get_header_value("Range")});
  }

  static void serve_text(httplib::Response& res, const std::string& text, bool chunked) {
    if (!chunked) {
      res.set_content(text, "application/octet-stream");
      return;
    }
    // The provider runs after the handler has let go of mu_, so it reads a copy that a later
    // offer() cannot touch.
    auto body = std::make_shared<const std::string>(text);
    res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
      if (offset < body->size()) {
        const std::size_t n = std::min(kPiece, body->size() - offset);
        return sink.write(body->data() + offset, n);
      }
      sink.done();
      return true;
    });
  }

  // Sends bytes [from, end of `body`) in pieces; stops without finishing after `cut` bytes.
  void send_chunked(httplib::Response& res, std::shared_ptr<const std::string> body, std::size_t from,
                    std::uint64_t pause_ms) {
    res.set_chunked_content_provider(
        "application/octet-stream", [this, body, from, pause_ms](std::size_t offset, httplib::DataSink& sink) {
          // offset counts the bytes of this reply and at is the place in the installer: from
          // 10000, the second piece starts at 10000 + 16384 = 26384.
          const std::size_t at = from + offset;
          if (at >= body->size()) {
            sink.done();
            return true;
          }
          // No pause before the first piece: 40000 bytes go out as three pieces with two pauses.
          // Sleeping in 10 ms steps rounds a pause up, so 25 becomes 30.
          if (pause_ms && offset > 0) {
            for (std::uint64_t waited = 0; waited < pause_ms && !stopping_.load(); waited += 10)
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          // Returning false makes httplib drop the connection without the closing chunk, so the
          // client can tell the body is not whole.
          return !stopping_.load() && sink.write(body->data() + at, std::min(kPiece, body->size() - at));
        });
  }

  void serve_installer(const httplib::Request& rq, httplib::Response& res) {
    std::shared_ptr<const std::string> data;
    Scripted s;
    {
      std::lock_guard lock(mu_);
      data = installer_;
      // Installer and script are taken under one lock, so simultaneous requests can't both use the
      // last count. With count 2, two requests get the lie and the third finds the script reset.
      if (script_.count > 0) {
        s = script_;
        if (--script_.count == 0) script_ = {};
      }
    }
    const std::optional<std::uint64_t> start = range_start(rq.get_header_value("Range"));
    switch (s.lie) {
      case Lie::FullToRange:
        res.status = 200;
        send_chunked(res, data, 0, 0);
        return;
      case Lie::OneMore:
        res.status = 200;
        // Goes out without a declared length, so the client has to notice the extra byte by size
        // or digest.
        send_chunked(res, std::make_shared<const std::string>(*data + "!"), 0, 0);
        return;
      case Lie::FalseLength:
        res.status = 200;
        res.set_content_provider(static_cast<std::size_t>(s.at), "application/octet-stream",
                                 [data](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   return sink.write(data->data(), data->size());
                                 });
        return;
      case Lie::Cut:
        res.status = 200;
        res.set_content_provider(data->size(), "application/octet-stream",
                                 [data, cut = s.at](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // Ends the reply short of the length declared above, which the
                                   // client sees as a broken transfer.
                                   if (offset >= cut) return false;
                                   return sink.write(data->data() + offset, std::min<std::size_t>(cut - offset, kPiece));
                                 });
        return;
      case Lie::Slow:
      case Lie::None:
        break;
    }
    // Honest: a 206 for a range that starts inside the installer, else the whole of it.
    std::size_t from = 0;
    // For 1000 bytes and a start of 400 the header reads "bytes 400-999/1000". A start at or past
    // the end gets a 200 from byte 0, not a 416. An empty installer never gets here, so size() - 1
    // cannot wrap.
    if (start && *start < data->size()) {
      from = static_cast<std::size_t>(*start);
      res.status = 206;
      res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, data->size() - 1, data->size()));
    } else {
      res.status = 200;
    }
    // httplib cuts a sized reply to the request's range by itself, so a range is answered
    // in chunks, where it leaves the body alone.
    if (s.lie == Lie::Slow || start) {
      send_chunked(res, data, from, s.pause_ms);
      return;
    }
    res.set_content_provider(data->size(), "application/octet-stream",
                             [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(data->data() + offset, std::min<std::size_t>(length, 1u << 20));
                             });
  }

  void test_lie(const httplib::Request& rq, httplib::Response& res) {
    auto v = json::parse<json::Value>(rq.body);
    const json::Value* root = v ? &*v : nullptr;
    // A missing field, one that is not unsigned, or a body that is not JSON gives the fallback.
    // Only the lie's name is required, and it is checked before the script changes.
    auto number = [&](const char* name, std::uint64_t fallback) {
      const json::Value* m = root ? root->find(name) : nullptr;
      return m && m->if_unsigned() ? *m->if_unsigned() : fallback;
    };
    std::optional<Lie> which;
    if (const json::Value* m = root ? root->find("lie") : nullptr; m && m->if_string()) which = lie_named(*m->if_string());
    if (!which) {
      res.status = 400;
      res.set_content("{\"error\":\"no such lie\"}", "application/json");
      return;
    }
    lie(*which, number("at", 0), number("pause_ms", 0), number("count", 1));
    res.set_content("{}", "application/json");
  }

  std::string requests_json() const {
    std::lock_guard lock(mu_);
    std::string out = "[";
    for (const Seen& s : seen_) {
      // Longer than the opening bracket means an entry is already there and needs a comma after
      // it.
      if (out.size() > 1) out += ",";
      out += fmt::format("{{\"path\":{},\"range\":{}}}", json_text(s.path), json_text(s.range));
    }
    return out + "]";
  }

  const std::string seed_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string url_;
  // Atomic because the reply providers read it without holding mu_.
  std::atomic<bool> stopping_{false};
  // Guards every field below it. Those above are set before the serving thread starts or, like
  // stopping_, need no lock.
  mutable std::mutex mu_;
  std::shared_ptr<const std::string> installer_;
  std::string manifest_;
  std::string signature_;
  bool chunked_ = false;
  Scripted script_;
  std::vector<Seen> seen_;
};

}  // namespace

std::optional<Lie> lie_named(std::string_view name) {
  // "none" is a real choice, an honest answer, and differs from nullopt, which /_test/lie turns
  // into a 400.
  if (name == "none") return Lie::None;
  if (name == "full-to-range") return Lie::FullToRange;
  if (name == "one-more") return Lie::OneMore;
  if (name == "false-length") return Lie::FalseLength;
  if (name == "cut") return Lie::Cut;
  if (name == "slow") return Lie::Slow;
  return std::nullopt;
}

std::string manifest_for(const Release& release, std::string_view url) {
  std::string out = fmt::format("{{\n  \"version\": {},\n", json_text(release.version));
  if (!release.published.empty()) out += fmt::format("  \"published\": {},\n", json_text(release.published));
  // Digest and size come from the installer's real bytes, so a client can catch the lies with
  // them. The signature covers this exact text, white space included.
  out += fmt::format("  \"artifacts\": {{\n    {}: {{\"url\": {}, \"sha256\": \"{}\", \"size\": {}}}\n  }}\n}}\n",
                     json_text(release.platform), json_text(url), util::digest_hex(release.installer), release.installer.size());
  return out;
}

Result<std::string> sign_with_seed(std::string_view seed_hex, std::string_view bytes) {
  auto seed = encoding::from_hex_lower(seed_hex);
  // 64 hex digits decode to the 32 bytes libsodium takes as a seed.
  if (!seed || seed->size() != crypto_sign_SEEDBYTES) return Error("the seed is not 64 lower-case hex digits");
  if (sodium_init() < 0) return Error("libsodium cannot start");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed->data());
  std::uint8_t sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
  sodium_memzero(sk, sizeof sk);
  return encoding::base64_encode(sig) + "\n";
}

Result<std::unique_ptr<Server>> Server::start(std::string_view seed_hex, Release release) {
  // Signs nothing, just to try the seed: offer() has no way to report a failure and would serve an
  // empty signature.
  if (auto probe = sign_with_seed(seed_hex, ""); !probe) return probe.error();
  auto s = std::make_unique<ServerImpl>(std::string(seed_hex));
  if (auto ok = s->listen(std::move(release)); !ok) return ok.error();
  return std::unique_ptr<Server>(std::move(s));
}

}  // namespace sk::update_server
