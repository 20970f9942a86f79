#pragma once
// SKERRIVALE_ROWS_DEMO: five made-up computers in place of the real ones, for
// screenshots and for trying the window alone. Only the window sees them.

#include <cstdint>
#include <memory>

#include "core/json/value.h"
#include "core/view/view.h"

namespace sk::ui {

// The view itself while the variable is unset; set (to anything, even nothing),
// a copy whose rows are the five, as of now.
std::shared_ptr<const View> demo_rows(std::shared_ptr<const View> view);

// The five as a value tree of rows, at a wall-clock time in milliseconds since 1970.
json::Value demo_rows_tree(std::uint64_t now_ms);
// A copy of the view with the rows the tree reads as; a tree that does not read
// is logged and leaves the view as it was.
std::shared_ptr<const View> with_rows_from(std::shared_ptr<const View> view, const json::Value& tree);

}  // namespace sk::ui
