// Writing error-log entries: the detail fields are packed one after the other into a
// cleared 100-byte buffer, the template's system-log text is built from them, and the
// failure data capture library records both. Also the record of a failed internal
// check (tpsv_assert_errlog), which the daemon registers with tpsv_util at start-up
// (tpsv_set_assert_errlog).
#include <tpsv_assert.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr char kProduct[] = "kestiv";
constexpr int kSyslogText = 946;

// The next suffix of a kept dump file (0 to 9, then round again).
int dump_sequence = 0;

void report(const char *file, int line, int rc)
{
    print_imsg(738, progname, static_cast<long>(CurAdap), file, static_cast<long>(line), "fc_log_error",
               static_cast<long>(rc));
}

const fc_err_tbl_t *template_of(int tmpl)
{
    return tmpl >= 0 && tmpl < TS_TEMPLATE_COUNT ? &fc_errtbl_tpsv[tmpl] : nullptr;
}

} // namespace

void print_errlog(const char *file, int line, const char *version, int tmpl, int etype, fc_eid_t *out,
                  const char *assoc, int ndetail, ...)
{
    unsigned char detail[TPSV_ERRLOG_DETAIL_MAX] = {};
    int length = 0;
    va_list ap;
    va_start(ap, ndetail);
    for (int i = 0; i < ndetail; ++i) {
        int n = va_arg(ap, int);
        const void *data = va_arg(ap, const void *);
        if (n < 0)
            n = 0;
        const int room = TPSV_ERRLOG_DETAIL_MAX - length;
        const int take = n < room ? n : room;
        if (take > 0 && data != nullptr)
            memcpy(detail + length, data, static_cast<size_t>(take));
        length += take;
    }
    va_end(ap);
    const fc_err_tbl_t *t = template_of(tmpl);
    char text[kSyslogText] = "";
    if (t != nullptr)
        fc_mk_syslog_msg_1(t, detail, length, text, sizeof text, reinterpret_cast<nl_catd>(-1));
    if (out != nullptr)
        memset(*out, 0, sizeof *out);
    const int rc = fc_log_error_1(out, assoc, service_name, kProduct, file, version, line, nullptr, etype,
                                  t != nullptr ? t->error_id : 0, detail, length, nullptr, "%s", text);
    if (rc != 0 && rc != FC_NO_SYSLOG_MSG && !(rc == FC_DETAIL_LEN && length == 0))
        report(file, line, rc);
}

void record_logfile_error(const char *file, int line, const char *path, fc_eid_t *eid)
{
    char detail[100] = {};
    memcpy(detail, path, strnlen(path, sizeof detail));
    print_errlog(file, line, "1.1", TS_LOGFILE_ER, FFDC_ERROR, eid, nullptr, 1, 100, detail);
}

void print_errlog_with_dumpfile(const char *file, int line, const char *version, int tmpl, int etype,
                                fc_eid_t *out, const char *assoc, char *dump_path)
{
    const bool with_file = dump_path != nullptr && dump_path[0] != '\0';
    if (with_file) {
        char moved[100];
        snprintf(moved, sizeof moved, "%s.%d", dump_path, dump_sequence);
        if (rename(dump_path, moved) == 0)
            snprintf(dump_path, 100, "%s", moved);
    }
    const fc_err_tbl_t *t = template_of(tmpl);
    char text[kSyslogText] = "";
    if (t != nullptr)
        fc_mk_syslog_msg_1(t, nullptr, 0, text, sizeof text, reinterpret_cast<nl_catd>(-1));
    if (out != nullptr)
        memset(*out, 0, sizeof *out);
    const int rc = fc_log_error_1(out, assoc, service_name, kProduct, file, version, line, nullptr, etype,
                                  t != nullptr ? t->error_id : 0, nullptr, 0, with_file ? dump_path : nullptr,
                                  "%s", text);
    if (rc != 0 && rc != FC_NO_SYSLOG_MSG && !(rc == FC_NO_DETAILS && !with_file))
        report(file, line, rc);
    if (!with_file)
        return;
    // The library copied the file into its dump directory: the daemon keeps its own copy
    // under the numbered name. Otherwise nothing refers to it any more.
    if (rc == FC_SUCCESS || rc == FC_NO_SYSLOG_MSG)
        dump_sequence = (dump_sequence + 1) % 10;
    else
        unlink(dump_path);
}

// ---- a failed internal check ----------------------------------------------------------

errlog_listener &tpsv_errlog_listener()
{
    static errlog_listener l;
    return l;
}

unsigned tpsv_assert_pause_seconds = 10;
bool tpsv_assert_sync = true;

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
    if (tpsv_assert_sync)
        sync();
    if (void (*tell)(fc_eid_t *) = tpsv_errlog_listener().ffdcToClients)
        tell(&eid);
    sleep(tpsv_assert_pause_seconds);
}
