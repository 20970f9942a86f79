// Any bytes as a document the store handed back: the readers never crash, and what they
// take writes back into a document that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/account/sync/firestore.h"
#include "core/account/sync/shared.h"
#include "core/account/sync/sync.h"
#include "core/json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)sk::account::firestore::parse_timestamp(bytes);
  auto doc = sk::json::parse<sk::json::Value>(bytes);
  if (!doc) return 0;
  if (auto device = sk::account::read_device(*doc)) {
    const sk::json::Value* name = doc->find("name");
    if (!name) std::abort();  // the id comes from the document's name
    sk::json::Value again{sk::json::Value::Object{{"name", *name}, {"fields", sk::account::device_fields(*device)}}};
    auto read = sk::account::read_device(again);
    if (!read || read->id != device->id || read->seen_at != device->seen_at) std::abort();
  }
  (void)sk::account::read_synced_prefs(*doc);
  return 0;
}
