# Resource handles.
zt_gtest(cu_rsrc_hndl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rsrc_hndl_test.cpp LIBS libclutil)
