#include "core/input/lock_keys_json.h"

namespace sk::input_events {

const json::Record<LockKeys>& json_record(const LockKeys*) {
  static const json::Record<LockKeys> r("struct LockKeys", {
      json::field<&LockKeys::caps>("caps").or_default().when_set(),
      json::field<&LockKeys::num>("num").or_default().when_set(),
  });
  return r;
}

}  // namespace sk::input_events
