# Cluster and node identity, resource ids, class definition files and code-set conversion.
# The identity and resource id tests write /etc and /var/zt, so they run harnessed.
zt_gtest(cu_cluster_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cluster_test.cpp LIBS libclutil HOSTED)
zt_gtest(cu_node_id_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/node_id_test.cpp LIBS libclutil HOSTED)
zt_gtest(cu_rsrc_ids_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rsrc_ids_test.cpp LIBS libclutil HOSTED)
