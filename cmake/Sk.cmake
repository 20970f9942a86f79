# Shared build rules: warnings, sanitizers, and one-line helpers for libraries and tests.

add_library(sk_options INTERFACE)
target_include_directories(sk_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_options(sk_options INTERFACE -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
target_compile_definitions(sk_options INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(SK_WERROR)
  # The dev and fuzz builds stay warning-free: a new warning in our code fails them. Only targets
  # of ours take it. The release build is made with whatever compiler a person has (scripts/run),
  # where a newer one's warnings must not stop it; the tsan build's optimiser warns inside Asio's
  # coroutine frames.
  target_compile_options(sk_options INTERFACE -Werror)
endif()
if(MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Under mingw Asio's coroutine frames come from ::operator new through the promise's own operator
  # new and go back through its operator delete, a true pair; GCC (PR 109224) sees only the inlined
  # ::operator new and warns at the end of whichever coroutines it happened to inline so. Native
  # builds keep the warning.
  target_compile_options(sk_options INTERFACE -Wno-mismatched-new-delete)
  # Asio picks its thread class by whether <pthread.h> came before it, so files that include it in
  # another order disagree on the class inside the same objects: one file started an io_context's
  # timer thread as a pthread and another joined it as a Windows thread, a join that waited on
  # nothing and closed a stray handle. Every file takes the pthread one.
  target_compile_definitions(sk_options INTERFACE ASIO_HAS_PTHREADS=1)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Asio 1.22 looks only for the coroutines TS under clang; clang 14 has C++20 coroutines.
  target_compile_definitions(sk_options INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()
if(SK_SANITIZE)
  # GCC leaves float-cast-overflow out of "undefined" (clang has it there): a double beyond the float
  # range must show up too. Redzones around globals are left out: their descriptors, one per string
  # literal, made up half of every test program; heap and stack checks stay.
  target_compile_options(sk_options INTERFACE -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined,float-cast-overflow --param=asan-globals=0)
  target_link_options(sk_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()
if(SK_FUZZ)
  # Coverage for every library the targets link; the fuzzer's main only in the targets. Clang 14
  # cannot emit coroutines with coverage and UBSan's function check ("cannot represent a
  # difference across sections"): that one check is left out, the rest of UBSan stays. Undefined
  # behaviour stops the target, as a crash does: recovered, it was printed and the run counted
  # clean.
  target_compile_options(sk_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(sk_options INTERFACE -fsanitize=address,undefined)
endif()
if(SK_TSAN)
  # -Wno-tsan: Asio's fences are harmless here and would flood the build output.
  target_compile_options(sk_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(sk_options INTERFACE -fsanitize=thread)
endif()

# sk_library(name SOURCES a.cpp b.cpp DEPS lib...)
function(sk_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC sk_options ${A_DEPS})
endfunction()

# sk_test(name SOURCES a_test.cpp DEPS lib... [LABELS l] [PROPERTIES k v...])
# One label only: test discovery cannot carry a list of them.
# Each test case becomes its own ctest entry.
function(sk_test name)
  if(NOT SK_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE sk_options ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT A_TIMEOUT AND WIN32 AND CMAKE_CROSSCOMPILING)
    # Under wine most cases take well under a minute: one that hangs is ended sooner.
    set(A_TIMEOUT 120)
  elseif(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(discovery)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Windows programs run under wine: listed when ctest starts, so that building never starts wine.
    set(A_LABELS wine)
    set(discovery DISCOVERY_MODE PRE_TEST)
  endif()
  # An empty label list is left out: its place in the list would go to the next property.
  set(labels)
  if(A_LABELS)
    set(labels LABELS "${A_LABELS}")
  endif()
  # No test reaches the desktop's session bus, and none is left without an address: with
  # none, libdbus (under SDL) forks to start a bus, and a child forked from a threaded test
  # under the address sanitizer can stay stuck on a lock another thread held, its parent
  # waiting on it for good. A test that wants a bus starts its own and names it.
  set(bus)
  if(NOT WIN32)
    set(bus ENVIRONMENT_MODIFICATION "DBUS_SESSION_BUS_ADDRESS=set:unix:path=${CMAKE_BINARY_DIR}/no-session-bus")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60 ${discovery}
    PROPERTIES TIMEOUT ${A_TIMEOUT} ${labels} ${bus} ${A_PROPERTIES})
endfunction()

# sk_bench(name SOURCES a.cpp DEPS lib... [FIGURE regex] [NETNS] [ARGS a...] [ENV N=V...] [DRIVEN]):
# a Google Benchmark program, or with FIGURE a plain program whose output must match it. With the
# tests on it is also the test Bench.name, which runs it once, briefly, through scripts/bench-smoke
# (with ARGS, and ENV set; NETNS: in a network namespace of its own), so that a bench that no
# longer runs fails the tests as a test does. DRIVEN: a plain program that another one runs, whose
# test is that one's.
function(sk_bench name)
  if(NOT SK_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "NETNS;DRIVEN" "FIGURE" "SOURCES;DEPS;ARGS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE sk_options ${A_DEPS})
  if(A_DRIVEN)
    return()
  endif()
  set(how --gbench)
  if(DEFINED A_FIGURE)
    set(how --figure ${A_FIGURE})
  else()
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
  if(A_NETNS)
    list(PREPEND how --netns)
  endif()
  foreach(e ${A_ENV})
    list(APPEND how --env ${e})
  endforeach()
  if(SK_TESTS AND NOT WIN32)
    add_test(NAME Bench.${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/bench-smoke ${how} $<TARGET_FILE:${name}> ${A_ARGS})
    set_tests_properties(Bench.${name} PROPERTIES LABELS bench TIMEOUT 300 SKIP_RETURN_CODE 77)
  endif()
endfunction()

# Every fuzz target and what it needs, without the rest of the tree: what scripts/fuzz builds.
if(SK_FUZZ)
  add_custom_target(sk_fuzz_targets)
endif()

# sk_fuzz(name SOURCES a.cpp DEPS lib...): a libFuzzer target (the fuzz preset, clang).
function(sk_fuzz name)
  if(NOT SK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE sk_options ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(sk_fuzz_targets ${name})
endfunction()
