# Host lookup: runs on a harnessed host with its own /etc/hosts and resolver
# configuration, and a private loopback network for the test's name servers.
zt_gtest(cu_host_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_test.cpp LIBS clutil_internal HOSTED NET)
