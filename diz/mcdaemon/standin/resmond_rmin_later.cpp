// Stand-in of the handler of a manager's notifications until they are built: the segment
// notification 0x2002 marks the manager ready and agrees on its segment (a new one is
// named back in 0x1002); every other notification is dropped with a trace.
#include <string.h>

#include "resmond_later.h"
#include "resmond_rm.h"
#include "resmond_trace.h"
#include "rm_wire.h"

namespace {

void dropped(const char *what, const uint8_t *record)
{
    uint16_t code;
    memcpy(&code, record + 4, 2);
    if (rsm_trc(TRC_RMCTRL))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "standin: %s 0x%x dropped\n", what, code);
}

} // namespace

int resmond_notification_standin(rsrc_mgr_ctrl_t *rm, const uint8_t *record, uint32_t length)
{
    uint16_t code;
    memcpy(&code, record + 4, 2);
    if (code != RM_NTF_SHM_ID) {
        dropped("notification", record);
        return 0;
    }
    if (length < sizeof(rm_notify_word))
        return 2;
    uint32_t value;
    memcpy(&value, record + offsetof(rm_notify_word, value), 4);
    rm->rm_conn_flags |= RM_READY;
    const int id = value == RM_NONE ? -1 : static_cast<int>(value);
    if (!(rm->rm_conn_flags & RSM_RM_OBSERVED))
        return id == -1 ? 0 : -1; // a manager without observed variables holds no segment
    if (shm_get_shm_seg(rm, id) != 0)
        return -1;
    if (shm_new_segment)
        diz_queue_shmseg_ID_to_rm(rm);
    return 0;
}
