# cmake -DSOURCE_DIR=... -DTARBALL=.../<name>-<version>.tar.gz -P make_package.cmake writes the
# Octave package: <name>-<version>/ with DESCRIPTION, COPYING (the licence), INDEX, inst/ (the help
# files and the Octave example) and src/ (the Makefile and the sources it builds from).
include(${CMAKE_CURRENT_LIST_DIR}/files.cmake)
package_contents(${SOURCE_DIR})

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
file(COPY ${SOURCE_DIR}/examples/pipeline.m DESTINATION ${staging}/${top}/inst)
file(COPY ${PACKAGE_FUNCTIONS} DESTINATION ${staging}/${top}/inst)
file(COPY ${SOURCE_DIR}/package/Makefile DESTINATION ${staging}/${top}/src)
foreach(source ${PACKAGE_SOURCES})
  get_filename_component(folder ${source} DIRECTORY)
  file(COPY ${SOURCE_DIR}/${source} DESTINATION ${staging}/${top}/src/${folder})
endforeach()

# The date of the package's DESCRIPTION on every entry, so the same sources give the same bytes.
file(STRINGS ${SOURCE_DIR}/package/DESCRIPTION date REGEX "^Date: ")
string(REGEX REPLACE "^Date: *" "" date "${date}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${TARBALL} --format=gnutar
    "--mtime=${date} 00:00:00 UTC" ${top}
  WORKING_DIRECTORY ${staging} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_package: tar failed for ${TARBALL}")
endif()
file(REMOVE_RECURSE ${staging})
