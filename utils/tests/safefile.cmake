# Opening files without trusting the path or the directory.
zt_gtest(zt_safefile_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/safefile_test.cpp LIBS zt_safefile)
