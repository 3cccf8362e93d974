// The record of a failed internal check: an error-log entry naming the core file's
// place, the failure identifier sent to the clients, a pause for them to read it. The
// process aborts when this returns (tpsv_assert_fail).
#include <tpsv_assert.h>
#include <tpsv_errlog.h>
#include <tpsv_forward.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

// The pause before the abort; tests shorten it.
unsigned tpsv_assert_pause_seconds = 10;

void tpsv_assert_errlog(const char *file, int line)
{
    char detail[100] = {};
    snprintf(detail, sizeof detail, "%.99s", RUNDIR);
    const fc_err_tbl_t *t = &fc_errtbl_tpsv[TS_ASSERT_EM];
    char text[946] = "";
    fc_mk_syslog_msg_1(t, detail, sizeof detail, text, sizeof text, reinterpret_cast<nl_catd>(-1));
    fc_eid_t eid = {};
    const int rc = fc_log_error_1(&eid, nullptr, "tpsv", "kestiv", file, "1.1", line, nullptr, FFDC_ERROR,
                                  t->error_id, detail, sizeof detail, nullptr, "%s", text);
    if (rc != 0 && rc != FC_NO_SYSLOG_MSG)
        print_imsg(738, progname, static_cast<long>(CurAdap), file, static_cast<long>(line), "fc_log_error",
                   static_cast<long>(rc));
    sync();
    send_FFDC_id_messages(&eid);
    sleep(tpsv_assert_pause_seconds);
}
