# cmake -DSOURCE_DIR=... -DOUT_DIR=... -P make_package.cmake writes the Octave package
# OUT_DIR/<name>-<version>.tar.gz (or -DTARBALL=... names the file): <name>-<version>/ with
# DESCRIPTION, COPYING (the licence), INDEX, inst/ (the help files and the Octave functions) and
# src/ (the Makefile, plugins.list and the sources it names). It needs only CMake: no configured
# build tree. The same sources give the same bytes.
include(${CMAKE_CURRENT_LIST_DIR}/files.cmake)
package_contents(${SOURCE_DIR})
if(NOT TARBALL)
  set(TARBALL ${OUT_DIR}/${PACKAGE_NAME}-${PACKAGE_VERSION}.tar.gz)
endif()

get_filename_component(out_dir ${TARBALL} DIRECTORY)
set(staging ${out_dir}/package-staging)
set(top ${PACKAGE_NAME}-${PACKAGE_VERSION})
file(REMOVE_RECURSE ${staging})
file(MAKE_DIRECTORY ${staging}/${top}/inst ${staging}/${top}/src)

file(COPY ${SOURCE_DIR}/package/DESCRIPTION ${SOURCE_DIR}/package/INDEX
  DESTINATION ${staging}/${top})
configure_file(${SOURCE_DIR}/LICENSE ${staging}/${top}/COPYING COPYONLY)
foreach(plugin ${PACKAGE_PLUGINS})
  file(COPY ${SOURCE_DIR}/help/${plugin}.m DESTINATION ${staging}/${top}/inst)
endforeach()
file(COPY ${SOURCE_DIR}/examples/pipeline.m ${SOURCE_DIR}/examples/plot_results.m
  DESTINATION ${staging}/${top}/inst)
file(COPY ${SOURCE_DIR}/package/Makefile ${SOURCE_DIR}/plugins.list
  DESTINATION ${staging}/${top}/src)
file(COPY ${PACKAGE_FUNCTIONS} DESTINATION ${staging}/${top}/inst)
foreach(source ${PACKAGE_SOURCES})
  get_filename_component(folder ${source} DIRECTORY)
  file(COPY ${SOURCE_DIR}/${source} DESTINATION ${staging}/${top}/src/${folder})
endforeach()

# The same bytes from the same sources: every entry dated by the package's DESCRIPTION, in name
# order, owned by 0 with plain modes, and no time or name in the gzip header (gzip -n).
file(STRINGS ${SOURCE_DIR}/package/DESCRIPTION date REGEX "^Date: ")
string(REGEX REPLACE "^Date: *" "" date "${date}")
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)
execute_process(
  COMMAND ${TAR} --create --format=gnu --sort=name "--mtime=${date} 00:00:00 UTC" --owner=0
    --group=0 --numeric-owner --mode=u=rwX,go=rX ${top}
  COMMAND ${GZIP} -n -9
  WORKING_DIRECTORY ${staging} OUTPUT_FILE ${TARBALL} RESULTS_VARIABLE status)
if(NOT status STREQUAL "0;0")
  file(REMOVE ${TARBALL})
  message(FATAL_ERROR "make_package: tar or gzip failed for ${TARBALL}")
endif()
file(REMOVE_RECURSE ${staging})
