# The polling gate of the short waits: how many threads poll at once, and not under load.
zt_gtest(cu_spin_gate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spin_gate_test.cpp LIBS cu_spin)
