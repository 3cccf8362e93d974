# Installs the build into the stage directory that the test-host harness mounts, with
# the test stand-ins, which a plain installation leaves out.
#
# The stage is brought up to date in place, not made afresh: tests or a `tools/run`
# cluster started from another ctest run may be using it, and a file that did not
# change is left as it is (the install skips up-to-date files). Files no longer
# installed are removed afterwards.
cmake_minimum_required(VERSION 3.25)
set(ENV{DESTDIR} ${STAGE})
set(installed "")
set(prune ON)
foreach(component "" standins)
  set(args ${BUILD})
  set(manifest ${BUILD}/install_manifest.txt)
  if(component)
    list(APPEND args --component ${component})
    set(manifest ${BUILD}/install_manifest_${component}.txt)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${args} RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "staging the installation failed: ${rc}")
  endif()
  # A hand-written install script (the harness's own test) leaves no manifest: then
  # nothing is known to be stale.
  if(EXISTS ${manifest})
    file(STRINGS ${manifest} files)
    list(APPEND installed ${files})
  else()
    set(prune OFF)
  endif()
endforeach()

# The host merges /bin, /sbin and /lib into /usr, and the harness mounts only the
# stage's /usr over it: what is installed in /sbin (the controller's daemons) moves there.
foreach(dir bin sbin lib)
  if(IS_DIRECTORY ${STAGE}/${dir} AND NOT IS_SYMLINK ${STAGE}/${dir})
    file(COPY ${STAGE}/${dir}/ DESTINATION ${STAGE}/usr/${dir})
    file(REMOVE_RECURSE ${STAGE}/${dir})
  endif()
endforeach()

if(NOT prune)
  return()
endif()
set(wanted "")
foreach(path IN LISTS installed)
  string(REGEX REPLACE "^/(bin|sbin|lib)/" "/usr/\\1/" path "${path}")
  list(APPEND wanted "${STAGE}${path}")
endforeach()
file(GLOB_RECURSE present LIST_DIRECTORIES false ${STAGE}/*)
foreach(path IN LISTS present)
  if(NOT path IN_LIST wanted)
    file(REMOVE ${path})
  endif()
endforeach()
