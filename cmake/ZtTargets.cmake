# Helpers shared by every component's CMakeLists: deliverable naming, installation,
# message catalogs and test registration (plain or inside the test-host harness).

include(GNUInstallDirs)

set(ZT_LIBDIR /usr/lib)
set(ZT_BINDIR /usr/sbin/kestiv/bin)
set(ZT_STAGE ${CMAKE_BINARY_DIR}/stage)
set(ZT_TESTHOST ${CMAKE_SOURCE_DIR}/testhost/zt-testhost)
set(CMAKE_INSTALL_RPATH ${ZT_LIBDIR})

# A shared library deliverable named as in the deliverables list (target "libfoo"
# produces libfoo.so.1 installed in /usr/lib).
function(zt_shared_library target)
  cmake_parse_arguments(ARG "" "SOVERSION" "SOURCES" ${ARGN})
  if(NOT ARG_SOVERSION)
    set(ARG_SOVERSION 1)
  endif()
  add_library(${target} SHARED ${ARG_SOURCES})
  string(REGEX REPLACE "^lib" "" out ${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${out} SOVERSION ${ARG_SOVERSION}
    VERSION ${ARG_SOVERSION}.0.0)
  if(NOT ZT_FUZZ)
    # Under the fuzz build the sanitizer runtimes come with the fuzz program instead.
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${ZT_LIBDIR})
endfunction()

# A pkg-config file for a client library, installed in /usr/lib/pkgconfig beside it:
#   zt_pkgconfig(<name> DESCRIPTION <text> LIBS <-lfoo>...)
# The headers are those of /usr/include/zt. -rpath-link lets a link from another root
# (PKG_CONFIG_SYSROOT_DIR=STAGE, which pkg-config puts before -L, -I and -rpath-link
# paths) find the libraries these depend on.
function(zt_pkgconfig name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "LIBS" ${ARGN})
  list(JOIN ARG_LIBS " " libs)
  # The sanitizer build's libraries need the sanitizers' runtime in every program that
  # uses them.
  set(san "")
  if(ZT_SANITIZE)
    set(san " -fsanitize=address,undefined")
  endif()
  set(pc ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc)
  file(WRITE ${pc} "libdir=${ZT_LIBDIR}\nincludedir=/usr/include/zt\n\n"
                   "Name: ${name}\nDescription: ${ARG_DESCRIPTION}\nVersion: 1\n"
                   "Cflags: -I\${includedir}${san}\n"
                   "Libs: -L\${libdir} ${libs} -Wl,-rpath-link,\${libdir}${san}\n")
  install(FILES ${pc} DESTINATION ${ZT_LIBDIR}/pkgconfig)
endfunction()

# A program deliverable; installed in /usr/sbin/kestiv/bin unless DESTINATION says otherwise.
function(zt_program target)
  cmake_parse_arguments(ARG "" "DESTINATION" "SOURCES" ${ARGN})
  if(NOT ARG_DESTINATION)
    set(ARG_DESTINATION ${ZT_BINDIR})
  endif()
  add_executable(${target} ${ARG_SOURCES})
  install(TARGETS ${target} RUNTIME DESTINATION ${ARG_DESTINATION})
endfunction()

# A command that lives for one request: the C++ runtime goes into the program, so that
# it loads no shared library but the C library's (their loading cost it more than its
# own work). Its other libraries must be static ones too. Under the sanitizers, whose
# runtimes are shared, the program keeps the shared C++ runtime.
function(zt_static_runtime target)
  if(NOT ZT_SANITIZE AND NOT ZT_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "")
endfunction()

# A message catalog compiled from its source with gencat and installed under each of
# the given directories (for example /usr/share/locale/C/LC_MESSAGES).
#   zt_catalog(<name> SOURCE <file.msg> DESTINATIONS <dir>...)
set_property(GLOBAL PROPERTY ZT_CATALOG_TARGETS "")
function(zt_catalog name)
  cmake_parse_arguments(ARG "" "SOURCE" "DESTINATIONS" ${ARGN})
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE})
  set(out ${CMAKE_BINARY_DIR}/catalogs/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/catalogs
    COMMAND ${CMAKE_COMMAND} -E remove -f ${out}
    COMMAND gencat ${out} ${src}
    DEPENDS ${src}
    COMMENT "Compiling message catalog ${name}")
  string(MAKE_C_IDENTIFIER "catalog_${name}" tgt)
  add_custom_target(${tgt} ALL DEPENDS ${out})
  foreach(dest ${ARG_DESTINATIONS})
    install(FILES ${out} DESTINATION ${dest})
  endforeach()
endfunction()

# A GoogleTest program registered with CTest.
#   zt_gtest(<name> SOURCES ... LIBS ... [HOSTED [NET]] [TIMEOUT s] [ENV VAR=value ...])
# HOSTED runs it inside the test-host harness, with the deliverables staged over the
# system's fixed paths, so it never reads or writes the host's /var, /etc or /usr.
# NET gives it a private network namespace with only loopback as well.
function(zt_gtest name)
  cmake_parse_arguments(ARG "HOSTED;SERIAL;NET" "TIMEOUT" "SOURCES;LIBS;ENV;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main pthread)
  # Test helpers for harnessed hosts (the /dev/log listener and the like).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testhost/include)
  if(ARG_HOSTED)
    # A hosted test writes the system's paths: started by hand outside the harness, it
    # stops before main (testhost/guard).
    target_link_libraries(${name} PRIVATE zt_harness_guard)
    set(net_flag "")
    if(ARG_NET)
      set(net_flag --net)
    endif()
    add_test(NAME ${name} COMMAND ${ZT_TESTHOST} ${net_flag} --stage ${ZT_STAGE} -- $<TARGET_FILE:${name}> ${ARG_ARGS})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED zt_stage)
  else()
    add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  endif()
  set(env "ZT_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "ZT_BINARY_DIR=${CMAKE_BINARY_DIR}" ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# A script test (shell or Python) run inside the harness; NET as for zt_gtest.
#   zt_hosted_script_test(<name> [NET] COMMAND <argv>...)
function(zt_hosted_script_test name)
  cmake_parse_arguments(ARG "NET" "TIMEOUT" "COMMAND;ENV" ${ARGN})
  set(net_flag "")
  if(ARG_NET)
    set(net_flag --net)
  endif()
  add_test(NAME ${name} COMMAND ${ZT_TESTHOST} ${net_flag} --stage ${ZT_STAGE} -- ${ARG_COMMAND})
  set(env "ZT_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "ZT_BINARY_DIR=${CMAKE_BINARY_DIR}" ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED zt_stage ENVIRONMENT "${env}")
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# A test program once more under valgrind's memcheck, in the harness: an invalid read, a
# second free or a definite leak fails it even when its own checks come out right. Not
# beside the sanitizers (nothing is registered there).
#   zt_valgrind_test(<target> [ARGS <argv>...])   the ctest <target>_valgrind
function(zt_valgrind_test target)
  if(ZT_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "ARGS" ${ARGN})
  find_program(VALGRIND valgrind REQUIRED)
  add_test(NAME ${target}_valgrind
           COMMAND ${ZT_TESTHOST} --stage ${ZT_STAGE} -- ${VALGRIND} --error-exitcode=1 --leak-check=full
                   --errors-for-leak-kinds=definite $<TARGET_FILE:${target}> ${ARG_ARGS})
  set_tests_properties(${target}_valgrind PROPERTIES FIXTURES_REQUIRED zt_stage TIMEOUT 120)
endfunction()

# Tests that assert a time bound (SERIAL below, or zt_time_bound for a plain add_test).
# A bound is a property of the optimised build: under the sanitizers such a test gets
# ZT_TIME_BOUNDS=off and checks its states and order without the times (they are still
# printed), side by side with the others. In the plain build it carries the label
# "timebound" and one slot of the resource "timebound", so that at most one runs at a
# time, and its command starts through testhost/zt-pin: when the run sets processors
# aside for them (tools/check: ZT_TIMEBOUND_CPUS, everything else on the other ones) it
# runs there, beside the rest of the run but out of its load. A ctest run without
# tools/check runs them beside the other tests on any processor.
if(ZT_SANITIZE)
  set(ZT_PIN "")
else()
  set(ZT_PIN ${CMAKE_SOURCE_DIR}/testhost/zt-pin)
endif()
#   zt_time_bound(<test>...)   for tests registered with add_test: their COMMAND begins
#                              with ${ZT_PIN}
function(zt_time_bound)
  foreach(name ${ARGN})
    if(ZT_SANITIZE)
      set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ZT_TIME_BOUNDS=off)
    else()
      set_property(TEST ${name} APPEND PROPERTY LABELS timebound)
      get_test_property(${name} RESOURCE_GROUPS groups)
      if(groups)
        set(groups "${groups},timebound:1")
      else()
        set(groups "timebound:1")
      endif()
      set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "${groups}")
    endif()
  endforeach()
endfunction()

# A test that runs on simulated cluster nodes (testhost/zt-cluster, tools/run --nodes, or
# a script that starts its own clusters). Every such test carries the label "cluster",
# so that one label runs them all (ctest -L cluster); SERIAL only for a test that asserts
# a time bound, which a loaded machine would stretch (see zt_time_bound above).
# Clusters run side by side, each in namespaces of its own, but only so many at once:
# every cluster test takes one slot of the resource "clusters", of which the test
# presets' resource spec file (cmake/ctest-resources.json) holds the cap. A ctest run
# without that file runs them as its -j allows.
#   zt_cluster_test(<name> [SERIAL] [TIMEOUT s] [ENV VAR=value ...] COMMAND <argv>...)
function(zt_cluster_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "COMMAND;ENV" ${ARGN})
  if(ARG_SERIAL)
    add_test(NAME ${name} COMMAND ${ZT_PIN} ${ARG_COMMAND})
  else()
    add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  endif()
  set(env "ZT_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "ZT_BINARY_DIR=${CMAKE_BINARY_DIR}" ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED zt_stage LABELS cluster
                       RESOURCE_GROUPS clusters:1 ENVIRONMENT "${env}")
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_SERIAL)
    zt_time_bound(${name})
  endif()
endfunction()

# Called once at the end of the top-level CMakeLists: the stage that hosted tests run on.
function(zt_finish_stage)
  if(ZT_BUILD_TESTS)
    add_test(NAME zt_stage
      COMMAND ${CMAKE_COMMAND} -DSTAGE=${ZT_STAGE} -DBUILD=${CMAKE_BINARY_DIR}
              -P ${CMAKE_SOURCE_DIR}/cmake/stage.cmake)
    set_tests_properties(zt_stage PROPERTIES FIXTURES_SETUP zt_stage)
  endif()
endfunction()

# A libFuzzer target over one reader of outside bytes, built only with ZT_FUZZ (the
# "fuzz" preset, clang). CORPUS is the folder of seed inputs kept in the repository;
# tools/fuzz runs every target for a bounded time over a copy of its corpus.
#   zt_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir> [DICT <file>])
set_property(GLOBAL PROPERTY ZT_FUZZERS "")
function(zt_fuzzer name)
  if(NOT ZT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(dict "-")
  if(ARG_DICT)
    get_filename_component(dict ${ARG_DICT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZT_FUZZERS "${name}\t$<TARGET_FILE:${name}>\t${corpus}\t${dict}")
  set_property(GLOBAL APPEND PROPERTY ZT_FUZZER_TARGETS ${name})
endfunction()

# Called once at the end of the top-level CMakeLists: the list of fuzz targets that
# tools/fuzz reads, and one target that builds them all.
function(zt_finish_fuzzers)
  if(NOT ZT_FUZZ)
    return()
  endif()
  get_property(lines GLOBAL PROPERTY ZT_FUZZERS)
  get_property(targets GLOBAL PROPERTY ZT_FUZZER_TARGETS)
  string(REPLACE ";" "\n" text "${lines}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.tsv CONTENT "${text}\n")
  add_custom_target(zt_fuzzers ALL)
  if(targets)
    add_dependencies(zt_fuzzers ${targets})
  endif()
endfunction()
