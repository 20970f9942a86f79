#include "core/protocol/probe.h"

#include "core/json/codec.h"
#include "core/json/record.h"

namespace sk::protocol {
namespace probe {

const json::Record<Download>& json_record(const Download*) {
  static const json::Record<Download> r("struct variant Probe::Download", {
      json::field<&Download::ms>("ms"),
      json::field<&Download::max_bytes>("max_bytes"),
  });
  return r;
}

const json::Record<Upload>& json_record(const Upload*) {
  static const json::Record<Upload> r("struct variant Probe::Upload", {
      json::field<&Upload::ms>("ms"),
      json::field<&Upload::max_bytes>("max_bytes"),
  });
  return r;
}

}  // namespace probe

namespace {

const json::Tagged<decltype(Probe::value)>& probe_variants() {
  static const json::Tagged<decltype(Probe::value)> t("Probe", "part", json::unit<probe::Echo>("echo"),
                                                      json::fields<probe::Download>("download"),
                                                      json::fields<probe::Upload>("upload"));
  return t;
}

}  // namespace

std::string encode_probe(const Probe& probe) {
  std::string out;
  json::Writer w(out);
  probe_variants().write(w, probe.value);
  return out;
}

Result<Probe> probe_from_content(std::string_view bytes) {
  json::Reader r(bytes);
  Probe probe;
  if (!probe_variants().read(r, probe.value) || !r.finish()) return r.error();
  return probe;
}

}  // namespace sk::protocol
