#pragma once
// libavcodec's words for one of its error codes.

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace sk::decode {

inline std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace sk::decode
