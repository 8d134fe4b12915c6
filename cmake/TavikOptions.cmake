# Compile settings shared by every target of the project.

# Internal checks (TAVIK_ASSERT and the checks in header templates): on for the checked build types
# and whenever the tests are built, so a user can build a release without them.
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$" OR TAVIK_BUILD_TESTS)
  set(_tavik_checks_default ON)
else()
  set(_tavik_checks_default OFF)
endif()
option(TAVIK_ENABLE_CHECKS "Compile the library's internal checks" ${_tavik_checks_default})

# Everything is hidden unless marked TAVIK_API, also in the static libraries that the shared one
# is made of.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Build flags of the project's own targets; not part of what users of the package inherit.
add_library(tavik_options INTERFACE)
target_compile_options(tavik_options INTERFACE
  -mavx2 -mfma -ffp-contract=off
  -Wall -Wextra
  # log sites name their file relative to the repository root
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
# a compiler cache with a base folder (ccache's CCACHE_BASEDIR) hands the compiler source paths
# relative to the build tree instead, "../tavik_core/..." for a tree inside the repository
file(RELATIVE_PATH TAVIK_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
if(NOT TAVIK_SOURCE_FROM_BUILD MATCHES "/$")
  string(APPEND TAVIK_SOURCE_FROM_BUILD "/")
endif()
if(TAVIK_SOURCE_FROM_BUILD MATCHES "^\\.\\./")
  target_compile_options(tavik_options INTERFACE -fmacro-prefix-map=${TAVIK_SOURCE_FROM_BUILD}=)
endif()

# The checks switch travels with the libraries (core, engine and the exported shared library), so
# code compiled against their headers, inside the project or not, sees the same checks.
add_library(tavik_checks INTERFACE)
if(TAVIK_ENABLE_CHECKS)
  target_compile_definitions(tavik_checks INTERFACE TAVIK_ENABLE_CHECKS=1)
endif()

if(TAVIK_SANITIZE)
  if(NOT TAVIK_SANITIZE MATCHES "^(address|undefined|thread|address,undefined)$")
    message(FATAL_ERROR "TAVIK_SANITIZE must be address, undefined, thread or address,undefined")
  endif()
  target_compile_options(tavik_options INTERFACE -fsanitize=${TAVIK_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(tavik_options INTERFACE -fsanitize=${TAVIK_SANITIZE})
  if(TAVIK_SANITIZE MATCHES "undefined")
    # a report is a failure, not a line in the log
    target_compile_options(tavik_options INTERFACE -fno-sanitize-recover=undefined)
  endif()
  if(TAVIK_SANITIZE MATCHES "address")
    # fiber switches are announced to the address sanitizer (told by the build, as clang 14 does
    # not define g++'s __SANITIZE_ADDRESS__)
    target_compile_definitions(tavik_options INTERFACE TAVIK_ASAN_FIBERS=1)
    # the same checks as calls instead of inline sequences, and no fake stacks for a
    # use-after-return check the runtime leaves off: a sixth less to compile, slower tests
    target_compile_options(tavik_options INTERFACE
      $<$<CXX_COMPILER_ID:Clang>:-fsanitize-address-outline-instrumentation;-fsanitize-address-use-after-return=never>)
  endif()
  if(TAVIK_SANITIZE STREQUAL "thread")
    # fiber switches are announced to the thread sanitizer
    target_compile_definitions(tavik_options INTERFACE TAVIK_TSAN_FIBERS=1)
  endif()
endif()

# Several source files to one compile: each pays for the shared headers and the templates they
# instantiate once, which halves the compile time of the libraries and the tests. Sixteen files a
# unit cost a fifth less than eight in the sanitized tests and 6% less in the optimized library;
# at today's size thirty-two cost another 12% less in the sanitized tests and 6 to 8% less in the
# sanitized library (two neighbouring units compiled as one, against the two apart). Every file keeps
# its local helpers in a namespace named after it (`<file>_local` in the libraries, `<file>` in the
# tests), so files of one unit neither collide nor pick up each other's overloads.
option(TAVIK_UNITY_BUILD "Compile the libraries and tests in unity units" ON)
set(TAVIK_UNITY_BATCH 32 CACHE STRING "Source files per unity unit")
function(tavik_unity_build target)
  if(TAVIK_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVIK_UNITY_BATCH})
  endif()
endfunction()

# clang's own form of using a precompiled header names it behind -Xclang, where ccache sees no path
# it could make relative to the clone; the driver's -include finds the .pch beside the header itself
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
endif()

# Precompiled headers of a target: HEADERS (absolute paths) parsed once per build tree instead of
# in every unit.
function(tavik_precompile target)
  target_precompile_headers(${target} PRIVATE ${ARGN})
  # without a timestamp in clang's header the compiler cache can keep what is compiled against it
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Xclang;-fno-pch-timestamp>)
endfunction()
