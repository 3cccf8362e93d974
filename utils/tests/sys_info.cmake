# Process facts from /proc and the counter clock.
zt_gtest(cu_sys_info_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sys_info_test.cpp LIBS clutil_internal)
zt_gtest(cu_real_time_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/real_time_test.cpp LIBS clutil_internal)
