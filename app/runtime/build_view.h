#pragma once
// The View a window draws, built from the running core's shared state. It only
// reads, under each part's own lock, and everything in it is a copy.

#include <string>

#include "app/runtime/runtime.h"
#include "core/base/error.h"
#include "core/view/view.h"

namespace sk::core {

ui::View build_view(runtime::Runtime& rt);

}  // namespace sk::core
