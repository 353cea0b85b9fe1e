# Included before quarvel's project() by the library-only package test: a configure
# for the library alone may look for fmt and for nothing else.
include_guard(GLOBAL)
macro(find_package package)
  if(NOT "${package}" STREQUAL "fmt")
    message(FATAL_ERROR "a configure for the library alone looked for ${package}")
  endif()
  _find_package(${ARGV})
endmacro()
