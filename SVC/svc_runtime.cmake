# The controller's commands are short-lived processes started often, and most of their
# start was the loading and initialisation of the shared C++ runtime. The commands and
# the two libraries they load link the parts of it they use into themselves instead,
# hidden (only their C interfaces leave a library, so no C++ object crosses between
# the copies). The sanitizer builds keep the shared runtime their tools expect.
include_guard(GLOBAL)

function(svc_static_runtime target)
  if(NOT ZT_SANITIZE AND NOT ZT_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL)
  endif()
endfunction()
