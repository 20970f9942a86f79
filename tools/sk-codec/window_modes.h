#pragma once
// The window payload modes of sk-codec: each reads one record on standard input
// and writes its compact form as one line, or the reader's error and status 1.

#include <string>
#include <string_view>

namespace sk::codec {

// Whether mode names a window payload; runs it and sets the exit status if so.
bool window_mode(std::string_view mode, const std::string& input, int& status);

}  // namespace sk::codec
