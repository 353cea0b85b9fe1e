# Included before quarvel's project() by the package tests: a configure may look for
# the packages of QUARVEL_ALLOWED_PACKAGES (comma-separated; fmt alone by default)
# and for no other.
include_guard(GLOBAL)
if(NOT DEFINED QUARVEL_ALLOWED_PACKAGES)
  set(QUARVEL_ALLOWED_PACKAGES fmt)
endif()
string(REPLACE "," ";" quarvel_allowed_packages "${QUARVEL_ALLOWED_PACKAGES}")
macro(find_package package)
  if(NOT "${package}" IN_LIST quarvel_allowed_packages)
    message(FATAL_ERROR "this configure may look for ${QUARVEL_ALLOWED_PACKAGES} only, "
                        "not for ${package}")
  endif()
  _find_package(${ARGV})
endmacro()
