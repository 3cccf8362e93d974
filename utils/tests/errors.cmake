# Data types, error objects, message texts, catalogs and the locale snapshot.
zt_gtest(cu_dtypes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dtypes_test.cpp LIBS libclutil)
zt_gtest(cu_error_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_test.cpp LIBS clutil_internal)
zt_gtest(cu_errmsg_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/errmsg_test.cpp LIBS libclutil)
# Installs catalogs under /usr/share/locale, so it runs on a harnessed host.
zt_gtest(cu_catopen_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/catopen_test.cpp LIBS libclutil HOSTED)
