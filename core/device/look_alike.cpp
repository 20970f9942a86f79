#include "core/device/look_alike.h"


#include <unicode/uspoof.h>

#include "core/base/text.h"
#include "core/device/names.h"

namespace sk::device {

namespace {

const USpoofChecker* checker() {
  static USpoofChecker* c = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* sc = uspoof_open(&status);
    return U_SUCCESS(status) ? sc : nullptr;
  }();
  return c;
}

}  // namespace

std::string skeleton(std::string_view name) {
  std::string cleaned = clean_name(name);
  std::string kept;
  for (char32_t c : text::Scalars(cleaned))
    if (c != 0x200D && !(c >= 0xFE00 && c <= 0xFE0F)) text::append_utf8(kept, c);
  const USpoofChecker* sc = checker();
  if (!sc || kept.empty()) return kept;
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = uspoof_getSkeletonUTF8(sc, 0, kept.data(), static_cast<int32_t>(kept.size()), nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return kept;
  std::string out(static_cast<std::size_t>(len), '\0');
  status = U_ZERO_ERROR;
  uspoof_getSkeletonUTF8(sc, 0, kept.data(), static_cast<int32_t>(kept.size()), out.data(), len, &status);
  return U_SUCCESS(status) ? out : kept;
}

bool same_skeleton(std::string_view a, std::string_view b) {
  std::string sa = skeleton(a);
  return !sa.empty() && sa == skeleton(b);
}

}  // namespace sk::device
