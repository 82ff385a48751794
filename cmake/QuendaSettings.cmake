# Project-wide warnings and sanitizer settings, applied through INTERFACE targets.
add_library(quenda_warnings INTERFACE)
target_compile_options(quenda_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(QUENDA_WARNINGS_AS_ERRORS)
  target_compile_options(quenda_warnings INTERFACE -Werror)
endif()

add_library(quenda_settings INTERFACE)
target_link_libraries(quenda_settings INTERFACE quenda_warnings Threads::Threads)
if(QUENDA_SANITIZE)
  target_compile_options(quenda_settings INTERFACE -fsanitize=${QUENDA_SANITIZE}
    -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(quenda_settings INTERFACE -fsanitize=${QUENDA_SANITIZE})
  if(QUENDA_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns that Boost.Asio's fences are invisible to ThreadSanitizer; that is the library's
    # code, and its reports stay on.
    target_compile_options(quenda_settings INTERFACE -Wno-tsan)
  endif()
endif()
if(QUENDA_FUZZ)
  # Coverage instrumentation for the libraries too, so libFuzzer is guided by the decoders' code
  # and not only by the harness.
  target_compile_options(quenda_settings INTERFACE -fsanitize=fuzzer-no-link)
  target_link_options(quenda_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()
