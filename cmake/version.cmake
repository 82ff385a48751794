# Writes the version source file; runs at every build and touches the output only when the text
# changes, so a moved HEAD refreshes the hash without rebuilding anything else. A source tree that
# is not the top of a git checkout (an unpacked archive, even one inside another checkout) gets
# the placeholder "unknown".
set(hash "unknown")
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --show-toplevel HEAD
  OUTPUT_VARIABLE lines OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status ERROR_QUIET)
if(status EQUAL 0)
  string(REPLACE "\n" ";" lines "${lines}")
  list(LENGTH lines count)
  if(count EQUAL 2)
    list(GET lines 0 top)
    list(GET lines 1 commit)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source AND commit MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${commit}" 0 8 hash)
    endif()
  endif()
endif()
set(content "// Generated at build time.\n#include \"quenda/version.hpp\"\n\nnamespace quenda {\n\nconst char* version_text() { return \"${VERSION} (${hash})\"; }\n\n}  // namespace quenda\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
