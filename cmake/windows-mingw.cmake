# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, so that std::thread,
# std::mutex and std::condition_variable work). Programs are linked statically (libgcc, libstdc++,
# winpthread): a test .exe runs under wine, or on a bare Windows, with no DLL beside it.
#
# The libraries come from scripts/cross-windows, one prefix per Debian source version under
# SK_CROSS_ROOT (default ${XDG_CACHE_HOME:-~/.cache}/skerrivale-cross); current/<package> points at
# the version in use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(sk_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${sk_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${sk_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${sk_triple}-windres)
set(CMAKE_AR ${sk_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${sk_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Windows 10 is the oldest system the program runs on (per-monitor DPI awareness v2 needs 1607).
# _POSIX_THREAD_SAFE_FUNCTIONS: mingw-w64 gives gmtime_r and localtime_r only when asked.
set(sk_win_defs "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE -DNOMINMAX -D_POSIX_THREAD_SAFE_FUNCTIONS")
set(CMAKE_C_FLAGS_INIT "${sk_win_defs}")
set(CMAKE_CXX_FLAGS_INIT "${sk_win_defs}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(DEFINED ENV{SK_CROSS_ROOT})
  set(sk_cross_root "$ENV{SK_CROSS_ROOT}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(sk_cross_root "$ENV{XDG_CACHE_HOME}/skerrivale-cross")
else()
  set(sk_cross_root "$ENV{HOME}/.cache/skerrivale-cross")
endif()
file(GLOB sk_cross_links LIST_DIRECTORIES true "${sk_cross_root}/current/*")
set(sk_cross_prefixes)
foreach(link ${sk_cross_links})
  # The real path: the prefixes' .pc and config files name it, and a found path must lie under a root.
  file(REAL_PATH "${link}" real)
  list(APPEND sk_cross_prefixes "${real}")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${sk_triple} ${sk_cross_prefixes})
# The prefixes' headers are seen everywhere, as /usr/include is natively (Asio is headers only).
set(sk_cross_includes)
foreach(p ${sk_cross_prefixes})
  list(APPEND sk_cross_includes "${p}/include")
endforeach()
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${sk_cross_includes})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${sk_cross_includes})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the cross prefixes, never the machine's own .pc files.
set(sk_pc_dirs)
foreach(p ${sk_cross_prefixes})
  list(APPEND sk_pc_dirs "${p}/lib/pkgconfig" "${p}/share/pkgconfig")
endforeach()
list(JOIN sk_pc_dirs ":" sk_pc_path)
set(ENV{PKG_CONFIG_LIBDIR} "${sk_pc_path}")
set(ENV{PKG_CONFIG_PATH} "")
# Every cross-built library is static: a program links what each one needs in turn.
set(PKG_CONFIG_ARGN --static CACHE STRING "")

# Test programs run through wine (cmake/wine-run: a prefix of the run's own, made on first use).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
