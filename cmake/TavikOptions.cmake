# Compile settings shared by every target of the project.
add_library(tavik_options INTERFACE)
target_compile_options(tavik_options INTERFACE
  -mavx2 -mfma -ffp-contract=off
  -Wall -Wextra
  # log sites name their file relative to the repository root
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
target_compile_definitions(tavik_options INTERFACE TAVIK_ENABLE_CHECKS=1)

if(TAVIK_SANITIZE)
  if(NOT TAVIK_SANITIZE MATCHES "^(address|undefined|thread)$")
    message(FATAL_ERROR "TAVIK_SANITIZE must be address, undefined or thread")
  endif()
  target_compile_options(tavik_options INTERFACE -fsanitize=${TAVIK_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(tavik_options INTERFACE -fsanitize=${TAVIK_SANITIZE})
  if(TAVIK_SANITIZE STREQUAL "thread")
    # fiber switches are announced to the thread sanitizer
    target_compile_definitions(tavik_options INTERFACE TAVIK_TSAN_FIBERS=1)
  endif()
endif()
