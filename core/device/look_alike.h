#pragma once
// Whether two computer names look alike, so that a stranger cannot pass for a
// known computer with a name that only looks the same.

#include <string>
#include <string_view>

namespace sk::device {

// The confusable skeleton of the cleaned name (Unicode Technical Standard #39).
std::string skeleton(std::string_view name);
// False when a's skeleton is empty; otherwise whether both skeletons are equal.
bool same_skeleton(std::string_view a, std::string_view b);

}  // namespace sk::device
