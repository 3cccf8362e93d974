# Keyword file reader.
zt_gtest(cu_keyword_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/keyword_test.cpp LIBS libclutil)
