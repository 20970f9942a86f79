#pragma once
// An owned open file (a descriptor, or a handle on Windows), closed when dropped.

#include "core/config/files/files.h"

namespace sk::transfer {

using Fd = fsutil::Fd;

}  // namespace sk::transfer
