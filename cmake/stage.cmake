# Installs the build into a fresh stage directory that the test-host harness mounts,
# with the test stand-ins, which a plain installation leaves out.
file(REMOVE_RECURSE ${STAGE})
set(ENV{DESTDIR} ${STAGE})
foreach(component "" standins)
  set(args ${BUILD})
  if(component)
    list(APPEND args --component ${component})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${args} RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "staging the installation failed: ${rc}")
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
