// Stand-in of the shared memory cells of dynamic attributes until monitoring comes: no
// segment is attached, so the manager asks the daemon for one (identifier -1), and no
// attribute has a cell to write.
#include "rmi_notify.h"

void rmi_shm_segment_given(uint32_t) {}
uint32_t rmi_shm_segment_id(void) { return 0xFFFFFFFF; }
void rmi_shm_write_cell(void *, zt_data_type_t, const zt_value_t *) {}
