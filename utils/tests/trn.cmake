# True random bytes (sec_generate_trn).
zt_gtest(cu_trn_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cu_trn_test.cpp LIBS libclutil)
