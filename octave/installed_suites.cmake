# cmake -DMODE=package|build_plugins -DOCTAVE_CLI=... -DSOURCE_DIR=... -DWORK=... -DMORVA=...
# [-DTARBALL=... -DPACKAGE=name] -P installed_suites.cmake installs the Octave plug-ins one way into
# WORK, emptied first, then runs every suite of octave/suites against the installed files, each in
# a fresh octave-cli (MORVA naming the tool for its suite), and fails when the installation or any
# suite fails.
#   package:       pkg install of TARBALL into a prefix and package lists in WORK, never the
#                  user's own, then pkg test (every test block of the package must pass, and
#                  every .m file it installs must have some), and pkg load before each suite;
#   build_plugins: the in-host build script, run from WORK, into "WORK/built plugins" (a space on
#                  the path), after refusing a FOLDER that is not text.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(octave ${OCTAVE_CLI} --no-gui --norc --no-history --quiet)

if(MODE STREQUAL "package")
  set(lists "pkg('local_list', '${WORK}/packages'); pkg('global_list', '${WORK}/global_packages');")
  set(install "${lists} pkg('prefix', '${WORK}/share', '${WORK}/lib'); pkg('install', '-local', '${TARBALL}');")
  set(load "${lists} pkg('load', '${PACKAGE}');")
  set(installed ${WORK}/lib/)
elseif(MODE STREQUAL "build_plugins")
  # A space on the output path, which mex cannot link into; and a FOLDER that is not text.
  set(install "addpath('${SOURCE_DIR}'); build_plugins('${WORK}/built plugins');")
  set(load "addpath('${WORK}/built plugins');")
  set(installed "${WORK}/built plugins/")
  execute_process(COMMAND ${octave} --eval "addpath('${SOURCE_DIR}'); try build_plugins(42); \
      catch e; exit(! strcmp(e.message, 'build_plugins: FOLDER must be the name of a folder, as a character row')); \
      end; exit(1);"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installed_suites: build_plugins(42) is not refused with its message")
  endif()
else()
  message(FATAL_ERROR "installed_suites: MODE must be package or build_plugins")
endif()

execute_process(COMMAND ${octave} --eval "${install}" WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed_suites: installing by ${MODE} failed")
endif()

if(MODE STREQUAL "package")
  execute_process(COMMAND ${octave} --eval "${lists} pkg('test', '${PACKAGE}');"
    WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE tested ERROR_VARIABLE tested RESULT_VARIABLE status)
  message("${tested}")
  if(NOT status EQUAL 0 OR NOT tested MATCHES "PASS +[1-9][0-9]*\n +FAIL +0\n"
     OR tested MATCHES "[1-9][0-9]* \\(of [0-9]+\\) \\.m files? ha(ve|s) no tests")
    message(FATAL_ERROR "installed_suites: pkg test of the installed package failed")
  endif()
endif()

set(ENV{MORVA} ${MORVA})
file(GLOB suites ${SOURCE_DIR}/octave/suites/*.m)
set(failed)
foreach(suite ${suites})
  execute_process(COMMAND ${octave} --path ${SOURCE_DIR}/octave/lib
      --eval "${load} check_installed('${installed}'); source('${suite}');"
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND failed ${suite})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "installed_suites: failed against the installed plug-ins: ${failed}")
endif()
