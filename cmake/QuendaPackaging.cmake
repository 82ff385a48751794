# Install rules, man pages and the Debian package (CPack). Included last, so that every program
# target exists when it is looked for.
include(GNUInstallDirs)

find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)

set(quenda_programs quenda-cli)
if(TARGET quenda-tui)
  list(APPEND quenda_programs quenda-tui)
endif()

# One man page per program, written by help2man from the program's own --help and --version
# output, with the sections of man/<program>.h2m when that file exists.
add_custom_target(man_pages ALL)
foreach(program ${quenda_programs})
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  set(include_file ${PROJECT_SOURCE_DIR}/man/${program}.h2m)
  set(include_option)
  set(include_dependency)
  if(EXISTS ${include_file})
    set(include_option --include=${include_file})
    set(include_dependency ${include_file})
  endif()
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --section=1 ${include_option}
            --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${program} ${include_dependency}
    COMMENT "Writing the man page of ${program}")
  add_custom_target(${program}_man_page DEPENDS ${page}.gz)
  add_dependencies(man_pages ${program}_man_page)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

install(TARGETS ${quenda_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/config.example.toml
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Everything `cmake --install` and `bash scripts/package` take: the programs and their man pages.
add_custom_target(programs DEPENDS ${quenda_programs} man_pages)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenda)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Trading command line and terminal for Interactive Brokers (TWS / IB Gateway) and DXtrade")
# The Maintainer field: whoever publishes the package names themselves here. By default it is the
# author of the packaged commit as git records them (read at configure time; scripts/package
# configures before it packs).
set(QUENDA_PACKAGE_MAINTAINER "" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\"; empty: the packaged commit's author")
set(CPACK_PACKAGE_CONTACT "${QUENDA_PACKAGE_MAINTAINER}")
if(NOT CPACK_PACKAGE_CONTACT)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 "--format=%an <%ae>"
    OUTPUT_VARIABLE CPACK_PACKAGE_CONTACT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Shared libraries are found by dpkg-shlibdeps; the data read at run time is declared here: the
# CA certificates that verify DXtrade's TLS and the time-zone database.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl and libsecret are loaded at run time, so the shared-library scan does not see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, tzdata, libcurl4 (>= 7.88), libsecret-1-0")
include(CPack)
