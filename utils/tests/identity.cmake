# Cluster and node identity, resource ids, class definition files and code-set conversion.
# The identity and resource id tests write /etc and /var/zt, so they run harnessed.
zt_gtest(cu_cluster_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cluster_test.cpp LIBS libclutil HOSTED)
zt_gtest(cu_node_id_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/node_id_test.cpp LIBS libclutil HOSTED)
zt_gtest(cu_rsrc_ids_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rsrc_ids_test.cpp LIBS libclutil HOSTED)
zt_gtest(cu_cdef_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cdef_test.cpp LIBS libclutil)

# Code-set conversion, compared with glibc's iconv. Its GB18030 cases run in a GB18030
# locale, generated into the build once (never into the host's locale archive).
set(cu_test_locales ${CMAKE_BINARY_DIR}/locales)
add_custom_command(OUTPUT ${cu_test_locales}/zh_CN.GB18030/LC_CTYPE
  COMMAND ${CMAKE_COMMAND} -E make_directory ${cu_test_locales}
  COMMAND sh -c "localedef -c -i zh_CN -f GB18030 ${cu_test_locales}/zh_CN.GB18030 || test -f ${cu_test_locales}/zh_CN.GB18030/LC_CTYPE"
  COMMENT "Generating the zh_CN.GB18030 test locale")
add_custom_target(cu_test_locales DEPENDS ${cu_test_locales}/zh_CN.GB18030/LC_CTYPE)
zt_gtest(cu_iconv_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/iconv_test.cpp LIBS libclutil
  ENV LOCPATH=${cu_test_locales})
add_dependencies(cu_iconv_test cu_test_locales)
