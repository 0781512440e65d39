# cmake -DSOURCE_DIR=... -DWORK=... -P reproducible_test.cmake writes the package twice, a second
# apart, and fails unless both tarballs have the same bytes.
file(REMOVE_RECURSE ${WORK})
foreach(run first second)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DOUT_DIR=${WORK}/${run}
      -P ${CMAKE_CURRENT_LIST_DIR}/make_package.cmake
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "package_reproducible: make_package failed")
  endif()
  file(GLOB tarball ${WORK}/${run}/*.tar.gz)
  file(SHA256 ${tarball} ${run})
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
endforeach()
if(NOT first STREQUAL second)
  message(FATAL_ERROR "package_reproducible: two builds of the package differ")
endif()
file(REMOVE_RECURSE ${WORK})
