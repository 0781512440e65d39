# What the Octave package holds, read from package/DESCRIPTION (its name and version) and
# plugins.list (the plug-ins and the files they are built from):
#   package_contents(SOURCE_DIR) sets PACKAGE_NAME, PACKAGE_VERSION, PACKAGE_PLUGINS and
#   PACKAGE_SOURCES (paths relative to SOURCE_DIR), PACKAGE_FUNCTIONS (the Octave functions of
#   responses/, absolute) and PACKAGE_INPUTS (every file it is made of, absolute).
include(${CMAKE_CURRENT_LIST_DIR}/../plugins.cmake)
function(package_contents source_dir)
  file(STRINGS ${source_dir}/package/DESCRIPTION name REGEX "^Name: ")
  file(STRINGS ${source_dir}/package/DESCRIPTION version REGEX "^Version: ")
  string(REGEX REPLACE "^Name: *" "" name "${name}")
  string(REGEX REPLACE "^Version: *" "" version "${version}")

  plugin_list()
  set(sources ${PLUGIN_COMMON_FILES})
  foreach(plugin ${PLUGINS})
    list(APPEND sources ${PLUGIN_SOURCES_${plugin}})
  endforeach()
  list(REMOVE_DUPLICATES sources)

  set(inputs ${source_dir}/package/DESCRIPTION ${source_dir}/package/INDEX
    ${source_dir}/package/Makefile ${source_dir}/plugins.list ${source_dir}/LICENSE
    ${source_dir}/examples/pipeline.m ${source_dir}/examples/plot_results.m)
  foreach(plugin ${PLUGINS})
    list(APPEND inputs ${source_dir}/help/${plugin}.m)
  endforeach()
  foreach(source ${sources})
    list(APPEND inputs ${source_dir}/${source})
  endforeach()
  file(GLOB functions ${source_dir}/responses/*.m)
  list(APPEND inputs ${functions})
  set(PACKAGE_NAME ${name} PARENT_SCOPE)
  set(PACKAGE_VERSION ${version} PARENT_SCOPE)
  set(PACKAGE_PLUGINS ${PLUGINS} PARENT_SCOPE)
  set(PACKAGE_SOURCES ${sources} PARENT_SCOPE)
  set(PACKAGE_INPUTS ${inputs} PARENT_SCOPE)
  set(PACKAGE_FUNCTIONS ${functions} PARENT_SCOPE)
endfunction()
