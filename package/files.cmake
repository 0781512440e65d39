# What the Octave package holds, read from package/DESCRIPTION (its name and version) and
# package/Makefile (the plug-ins and the source files they are built from):
#   package_contents(SOURCE_DIR) sets PACKAGE_NAME, PACKAGE_VERSION, PACKAGE_PLUGINS and
#   PACKAGE_SOURCES (paths relative to SOURCE_DIR), PACKAGE_FUNCTIONS (the Octave functions of
#   responses/, absolute) and PACKAGE_INPUTS (every file it is made of, absolute).
function(package_contents source_dir)
  file(STRINGS ${source_dir}/package/DESCRIPTION name REGEX "^Name: ")
  file(STRINGS ${source_dir}/package/DESCRIPTION version REGEX "^Version: ")
  string(REGEX REPLACE "^Name: *" "" name "${name}")
  string(REGEX REPLACE "^Version: *" "" version "${version}")

  # The Makefile's variables, continuation lines joined.
  file(READ ${source_dir}/package/Makefile makefile)
  string(REGEX REPLACE "\\\\\n" " " makefile "${makefile}")
  string(REGEX MATCH "\nPLUGINS = ([^\n]*)" _ "${makefile}")
  separate_arguments(plugins UNIX_COMMAND "${CMAKE_MATCH_1}")
  set(sources)
  foreach(variable ${plugins} COMMON)
    string(REGEX MATCH "\n${variable}_FILES = ([^\n]*)" _ "${makefile}")
    separate_arguments(files UNIX_COMMAND "${CMAKE_MATCH_1}")
    list(APPEND sources ${files})
  endforeach()

  set(inputs ${source_dir}/package/DESCRIPTION ${source_dir}/package/INDEX
    ${source_dir}/package/Makefile ${source_dir}/LICENSE ${source_dir}/examples/pipeline.m)
  foreach(plugin ${plugins})
    list(APPEND inputs ${source_dir}/help/${plugin}.m)
  endforeach()
  foreach(source ${sources})
    list(APPEND inputs ${source_dir}/${source})
  endforeach()
  file(GLOB functions ${source_dir}/responses/*.m)
  list(APPEND inputs ${functions})
  set(PACKAGE_NAME ${name} PARENT_SCOPE)
  set(PACKAGE_VERSION ${version} PARENT_SCOPE)
  set(PACKAGE_PLUGINS ${plugins} PARENT_SCOPE)
  set(PACKAGE_SOURCES ${sources} PARENT_SCOPE)
  set(PACKAGE_INPUTS ${inputs} PARENT_SCOPE)
  set(PACKAGE_FUNCTIONS ${functions} PARENT_SCOPE)
endfunction()
