#include "app/ipc/hello.h"

#include "core/base/kept.h"
#include "core/base/text.h"
#include "core/base/version.h"
#include "core/json/record.h"

namespace sk::ipc {

const json::Record<Hello>& json_record(const Hello*) {
  static const json::Record<Hello> r("struct Hello", {
      json::field<&Hello::ipc>("ipc"),
      json::field<&Hello::app_version>("app_version"),
  });
  return r;
}

std::string debug_text(const HelloMismatch& m, bool pretty) {
  switch (m.kind) {
    case HelloMismatch::Kind::Older: return "Older";
    case HelloMismatch::Kind::Build: return "Build";
    case HelloMismatch::Kind::Version: break;
  }
  return text::debug_struct("Version", {{"theirs", text::debug_quoted(m.theirs)}}, pretty);
}

std::string serialize_ipc_hello(const Hello& hello) { return json::to_string(hello); }

Hello own_hello() { return Hello{kPipeProtocol, kAppVersion}; }

const std::string& own_hello_text() {
  static const Kept<std::string> text(serialize_ipc_hello(own_hello()));
  return *text;
}

std::optional<HelloMismatch> check_hello(std::string_view bytes) {
  auto h = json::parse<Hello>(bytes);
  if (!h) return HelloMismatch{HelloMismatch::Kind::Older, {}};
  if (h->app_version != kAppVersion) return HelloMismatch{HelloMismatch::Kind::Version, h->app_version};
  if (h->ipc != kPipeProtocol) return HelloMismatch{HelloMismatch::Kind::Build, {}};
  return std::nullopt;
}

}  // namespace sk::ipc
