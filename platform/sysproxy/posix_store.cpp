// This system has no proxy setting of its own for programs to follow.

#include <stdexcept>

#include "platform/sysproxy/system_proxy.h"

namespace sk::system_proxy {

namespace {

class NoSystemProxy final : public Store {
 public:
  bool available() const override { return false; }
  Registry& registry() override { throw std::logic_error("this system has no proxy setting"); }
  WinInet& wininet() override { throw std::logic_error("this system has no proxy setting"); }
};

}  // namespace

SharedStore system_store() {
  static const SharedStore store = std::make_shared<NoSystemProxy>();
  return store;
}

}  // namespace sk::system_proxy
