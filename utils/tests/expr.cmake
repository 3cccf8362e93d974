# The expression language, compiler and operator routines.
zt_gtest(cu_expr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/expr_compile_test.cpp ${CMAKE_CURRENT_LIST_DIR}/expr_c_api.c
    ${CMAKE_CURRENT_LIST_DIR}/expr_ops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/expr_match_test.cpp ${CMAKE_CURRENT_LIST_DIR}/expr_rlist_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/expr_eval_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/expr_probe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/expr_expand_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/expr_memory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/expr_prog_test.cpp
  LIBS clutil_internal)

# The evaluator against SQLite as an independent reference.
find_package(SQLite3 REQUIRED)
zt_gtest(cu_expr_sqlite_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/expr_sqlite_test.cpp
  LIBS clutil_internal SQLite::SQLite3)

# __NodeID reads the node id files: harnessed.
zt_gtest(cu_expr_nodeid_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/expr_nodeid_test.cpp LIBS libclutil HOSTED)

# The pattern compiler of =~ and !~ against the C library's regcomp and regexec.
zt_gtest(cu_expr_regex_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/expr_regex_test.cpp LIBS clutil_internal)
target_compile_definitions(cu_expr_regex_test PRIVATE ZT_SOURCE_DIR_DEFAULT="${CMAKE_SOURCE_DIR}")
