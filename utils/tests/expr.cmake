# The expression language, compiler and operator routines.
zt_gtest(cu_expr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/expr_compile_test.cpp ${CMAKE_CURRENT_LIST_DIR}/expr_c_api.c
    ${CMAKE_CURRENT_LIST_DIR}/expr_ops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/expr_match_test.cpp ${CMAKE_CURRENT_LIST_DIR}/expr_rlist_test.cpp
  LIBS clutil_internal)
