# The expression language, compiler and operator routines.
zt_gtest(cu_expr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/expr_compile_test.cpp ${CMAKE_CURRENT_LIST_DIR}/expr_c_api.c
  LIBS clutil_internal)
