// What both builds' local adapters share: the counting of failed sends, whose reports
// come with growing gaps so that a dead line or network never floods the daemon.
#include "nim_local_adapter.h"

#include <errno.h>

#include "nim_process.h"

void local_adapter::count_send_failure(int err)
{
    nim_stat_add(err == ENOBUFS ? nim_statistics.no_mbuf_send_errors : nim_statistics.send_errors);
    ++write_error_cnt;
    const long threshold = 50L * (error_notif_cnt + 1) * (error_notif_cnt + 1);
    if (write_error_cnt >= threshold) {
        send_error_notification(HA_NIM_ERROR_LEVEL_ERROR, HA_NIM_ERROR_CODE_WRITE, write_error_cnt, err,
                                "value1: error count  value2: errno");
        ++error_notif_cnt;
        write_error_cnt = 0;
    }
}

