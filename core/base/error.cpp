#include "core/base/error.h"

namespace sk {

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

std::string Error::to_string() const {
  std::string out = message_;
  for (const Error* e = cause_.get(); e; e = e->cause_.get()) {
    out += ": ";
    out += e->message_;
  }
  return out;
}

bool operator==(const Error& a, const Error& b) {
  if (a.message_ != b.message_) return false;
  if (!a.cause_ || !b.cause_) return !a.cause_ && !b.cause_;
  return *a.cause_ == *b.cause_;
}

}  // namespace sk
