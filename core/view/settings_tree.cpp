#include "core/view/settings_tree.h"

#include "core/config/document_json.h"

namespace sk::ipc {

Result<json::Value::Object> config_to_value(const Config& config) {
  // Through text, which keeps every 64-bit float exact; the widened 32-bit
  // floats are written as their 64-bit values so nothing is re-read narrow.
  std::string text;
  json::Writer w(text);
  w.widen_floats();
  json::write(w, config);
  auto tree = json::parse<json::Value>(text);
  if (!tree.ok()) return tree.error();
  json::Value::Object* object = tree->if_object();
  if (!object) return Error("a config that is not written as an object");
  return std::move(*object);
}

}  // namespace sk::ipc
