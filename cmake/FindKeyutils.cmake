# Finds libkeyutils (kernel key retention service) and defines Keyutils::Keyutils.
find_path(Keyutils_INCLUDE_DIR keyutils.h)
find_library(Keyutils_LIBRARY keyutils)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Keyutils REQUIRED_VARS Keyutils_LIBRARY Keyutils_INCLUDE_DIR)

if(Keyutils_FOUND AND NOT TARGET Keyutils::Keyutils)
  add_library(Keyutils::Keyutils UNKNOWN IMPORTED)
  set_target_properties(Keyutils::Keyutils PROPERTIES
    IMPORTED_LOCATION "${Keyutils_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Keyutils_INCLUDE_DIR}")
endif()
mark_as_advanced(Keyutils_INCLUDE_DIR Keyutils_LIBRARY)
