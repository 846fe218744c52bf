# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it makes the Debian package: the package's Depends, worked
# out by dpkg-shlibdeps from the libraries the program, its module and the core library link. CPack's own
# CPACK_DEBIAN_PACKAGE_SHLIBDEPS would do the same, but it also writes maintainer scripts that run ldconfig for
# any shared library under /usr/lib, and the core library is private to the package: ldconfig has nothing to do.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(BRENIK_SHLIBDEPS dpkg-shlibdeps REQUIRED)
# The build tree's files, under the configuration's folder where the generator makes one.
set(built "${CPACK_BRENIK_BUILD_DIR}")
if(CPACK_BRENIK_PER_CONFIGURATION)
  if(NOT CPACK_BUILD_CONFIG)
    message(FATAL_ERROR "This build tree holds several configurations: name the one to package (cpack -C Release)")
  endif()
  string(APPEND built "/${CPACK_BUILD_CONFIG}")
endif()
set(private_libraries "${built}/${CPACK_BRENIK_PRIVATE_LIBRARY_DIR}")
list(TRANSFORM CPACK_BRENIK_LINKED_FILES PREPEND "${built}/" OUTPUT_VARIABLE linked_files)
# dpkg-shlibdeps reads debian/control from its working folder; an empty one will do.
set(work "${CPACK_PACKAGE_DIRECTORY}/_shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(
  COMMAND ${BRENIK_SHLIBDEPS} -l${private_libraries} -O ${linked_files}
  WORKING_DIRECTORY "${work}"
  OUTPUT_VARIABLE shlibdeps_output
  ERROR_VARIABLE shlibdeps_errors
  RESULT_VARIABLE shlibdeps_status)
file(REMOVE_RECURSE "${work}")
if(NOT shlibdeps_status EQUAL 0 OR NOT shlibdeps_output MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${shlibdeps_status}): ${shlibdeps_errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
