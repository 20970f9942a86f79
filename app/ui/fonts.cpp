#include "app/ui/fonts.h"

// The files are pulled in by the assembler at build time; a missing one fails the build.
// PE objects know neither .rodata nor the section stack: read-only data is .rdata
// there, and the compiler is in .text where this stands.
#ifdef _WIN32
#define SK_EMBED_OPEN ".section .rdata,\"dr\"\n"
#define SK_EMBED_CLOSE ".text\n"
#else
#define SK_EMBED_OPEN ".section .rodata\n"
#define SK_EMBED_CLOSE ".previous\n"
#endif
#define SK_EMBED(sym, path)                                                               \
  asm(SK_EMBED_OPEN ".balign 16\n.global " #sym "\n" #sym ":\n.incbin \"" path "\"\n"      \
      ".global " #sym "_end\n" #sym "_end:\n.byte 0\n" SK_EMBED_CLOSE);                   \
  extern "C" const std::uint8_t sym[];                                                   \
  extern "C" const std::uint8_t sym##_end[];

SK_EMBED(sk_font_inter_regular, SK_FONT_INTER_REGULAR)
SK_EMBED(sk_font_inter_semibold, SK_FONT_INTER_SEMIBOLD)
SK_EMBED(sk_font_symbola, SK_FONT_SYMBOLA)

namespace sk::ui::fonts {

std::span<const std::uint8_t> inter_regular() {
  return {sk_font_inter_regular, std::size_t(sk_font_inter_regular_end - sk_font_inter_regular)};
}
std::span<const std::uint8_t> inter_semibold() {
  return {sk_font_inter_semibold, std::size_t(sk_font_inter_semibold_end - sk_font_inter_semibold)};
}
std::span<const std::uint8_t> symbola() {
  return {sk_font_symbola, std::size_t(sk_font_symbola_end - sk_font_symbola)};
}

const std::uint16_t* symbol_ranges() {
  static const std::uint16_t ranges[] = {
      0x2190, 0x21FF,  // arrows
      0x2229, 0x2229, 0x229E, 0x229E,  // ⊞
      0x2316, 0x2316,  // ⌖
      0x23F8, 0x23FA,  // pause, stop, record
      0x25A0, 0x25FF,  // geometric shapes
      0x2600, 0x26FF,  // ⚙ ⛶ and the other miscellaneous symbols
      0x2713, 0x2718,  // check marks and crosses
      0,
  };
  return ranges;
}

const std::uint16_t* text_ranges() {
  static const std::uint16_t ranges[] = {
      0x0020, 0x024F,  // Latin, Latin-1, Latin Extended-A and -B
      0x0370, 0x03FF,  // Greek
      0x0400, 0x04FF,  // Cyrillic
      0x2000, 0x206F,  // punctuation: … · – — ‘ ’ “ ”
      0x20AC, 0x20AC,  // €
      0x2190, 0x2193,  // ← ↑ → ↓
      0xFFFD, 0xFFFD,
      0,
  };
  return ranges;
}

}  // namespace sk::ui::fonts
