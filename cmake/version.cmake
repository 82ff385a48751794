# Writes the version source file; runs at every build and touches the output only when the text
# changes, so a moved HEAD refreshes the hash without rebuilding anything else.
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --short=8 HEAD
  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR hash STREQUAL "")
  set(hash "unknown")
endif()
set(content "// Generated at build time.\n#include \"quenda/version.hpp\"\n\nnamespace quenda {\n\nconst char* version_text() { return \"${VERSION} (${hash})\"; }\n\n}  // namespace quenda\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
