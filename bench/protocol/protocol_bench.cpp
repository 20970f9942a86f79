// Message coding speed: the compact pointer datagram, and the JSON forms of a few typical
// messages beside a RapidJSON DOM parse of the same bytes.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "bench/json/side_by_side.h"
#include "core/protocol/datagram.h"
#include "core/protocol/message.h"

namespace sk::protocol {
namespace {

// The sample that the compact runs share with the JSON runs, where it has index 0.
Message rel_move() { return Message::MouseRelMove{1.5, -2.0, 123456}; }

Message key() { return Message::Key{Key::KeyA, true, std::string("a")}; }

// Fills nearly every field on purpose, so the decoder meets nested objects, lists, numbers, flags
// and optional values in one message.
Message hello() {
  DeviceInfo d;
  d.id = "4f2a8c1e9b7d6a5f3e2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b2a1f0e";
  d.name = "Workstation in the study";
  d.os = Os::Windows;
  for (int i = 0; i < 4; ++i) {
    Monitor m;
    m.name = "DELL U2720Q (" + std::to_string(i + 1) + ")";
    // The monitors stand side by side: i = 0 to 3 puts their left edges at 0, 3840, 7680 and
    // 11520, and only the first is primary.
    m.rect = {i * 3840, 0, 3840, 2160};
    m.primary = i == 0;
    m.size_mm = SizeMm{597, 336};
    m.scale = 1.5f;
    d.monitors.push_back(m);
  }
  d.app_version = "0.1.13";
  d.mirroring = true;
  d.extending = true;
  d.wants_clipboard = true;
  d.accepts_input = true;
  d.shape = 7;
  d.keyboard_languages = {"en-GB", "de-DE"};
  d.rich_clipboard = d.long_text = d.compact_lanes = true;
  d.platform = "Windows 11";
  d.privacy = d.windows = d.copies_folders = d.takes_files = d.resumes_files = true;
  Wake w;
  w.mac = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  w.wired = true;
  d.wake.push_back(w);
  return Message::Hello{4, d, std::string("https://relay.example.net/"), std::nullopt, true};
}

Message clipboard_offer() {
  Message::ClipboardOffer offer;
  offer.seq = 99;
  for (int i = 0; i < 50; ++i) {
    // Names and sizes differ from file to file, the sizes running from 1048576 to 1048625. Files
    // with an odd i carry a folder and the others an empty one, so both forms are coded 25 times.
    offer.items.push_back(ClipItem::File{"report-" + std::to_string(i) + ".pdf", 1048576u + i,
                                         "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                                         i % 2 ? "Projects/2026/reports" : ""});
  }
  return offer;
}

// Both directions in one figure, to set beside the two separate runs below. The encoder's result
// is dereferenced at once, so the message must be of a kind that has a compact form.
void compact_round_trip(benchmark::State& state) {
  Message m = rel_move();
  for (auto _ : state) {
    auto bytes = encode_compact_datagram(m);
    auto back = decode_datagram(*bytes);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(compact_round_trip);

void compact_encode(benchmark::State& state) {
  Message m = rel_move();
  for (auto _ : state) benchmark::DoNotOptimize(encode_compact_datagram(m));
}
BENCHMARK(compact_encode);

void compact_decode(benchmark::State& state) {
  // Encoded once before the loop, so only decoding is timed. The dereferenced bytes are held by
  // value and outlive the temporary result.
  auto bytes = *encode_compact_datagram(rel_move());
  for (auto _ : state) benchmark::DoNotOptimize(decode_datagram(bytes));
}
BENCHMARK(compact_decode);

// The index is the benchmark's argument and must agree with kSampleNames. A new sample needs its
// own case, a name at the same place and a wider DenseRange in the three runs below; without a
// case it would fall to the clipboard offer.
Message sample(int which) {
  switch (which) {
    case 0: return rel_move();
    case 1: return key();
    case 2: return hello();
    default: return clipboard_offer();
  }
}
// Indexed directly by the benchmark's argument, so it needs one entry for each value of
// DenseRange(0, 3).
const char* const kSampleNames[] = {"MouseRelMove", "Key", "Hello with 4 monitors", "ClipboardOffer of 50 files"};

void json_encode(benchmark::State& state) {
  Message m = sample(static_cast<int>(state.range(0)));
  state.SetLabel(kSampleNames[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(encode_message(m));
}
BENCHMARK(json_encode)->DenseRange(0, 3);

void json_decode(benchmark::State& state) {
  // Encoding happens outside the timed loop. The RapidJSON run makes its input the same way, so
  // both parse identical bytes.
  auto bytes = encode_message(sample(static_cast<int>(state.range(0))));
  state.SetLabel(kSampleNames[state.range(0)]);
  state.SetBytesProcessed(0);
  for (auto _ : state) benchmark::DoNotOptimize(decode_message_json(bytes));
  // The total is known only once the loop has ended: 1000 iterations over 300 bytes count as
  // 300000 bytes, from which the library derives bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(json_decode)->DenseRange(0, 3);

void rapidjson_dom_parse(benchmark::State& state) {
  auto bytes = encode_message(sample(static_cast<int>(state.range(0))));
  std::string text(bytes.begin(), bytes.end());
  state.SetLabel(kSampleNames[state.range(0)]);
  for (auto _ : state) {
    // A new document each time, so setting up and freeing its memory is part of the figure, as
    // building and dropping the message is for json_decode.
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(doc.HasParseError());
    // MemberCount is valid only on an object, so each sample must encode to a JSON object at its
    // root.
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(rapidjson_dom_parse)->DenseRange(0, 3);

// The aim's figure: decoding Hello against RapidJSON's DOM parse of the same bytes.
void print_hello_ratio() {
  // The input is prepared once outside both lambdas, so neither side pays for encoding or for the
  // copy into a string.
  const auto bytes = encode_message(hello());
  const std::string text(bytes.begin(), bytes.end());
  auto s = bench::side_by_side([&] { benchmark::DoNotOptimize(decode_message_json(bytes)); },
                               [&] {
                                 rapidjson::Document doc;
                                 doc.Parse(text.data(), text.size());
                                 benchmark::DoNotOptimize(doc.HasParseError());
                               },
                               201, 100);
  bench::print_side_by_side("Hello with 4 monitors decode", s);
}

}  // namespace
}  // namespace sk::protocol

// The ratio is handed over as a function and not registered with BENCHMARK, so its figure comes
// from side_by_side rather than from the library's own timing.
int main(int argc, char** argv) { return sk::bench::run_then(argc, argv, sk::protocol::print_hello_ratio); }
