// Error-log records: the detail data is packed in the order and at the lengths of the
// row's details, the record's text is built from the row and the catalog, and the
// failure data library writes both. The assertion records an internal error and ends
// the daemon.
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "resmond_log.h"
#include "resmond_start.h"

namespace {

constexpr int kTextSize = 946;
constexpr int kDetailMax = 256;

} // namespace

void log_error(int row, const char *source, int line, const char *revision, int event_type, const void *detail,
               int detail_length, const char *detail_file)
{
    const fc_err_tbl_t &t = fc_errtbl_resmond[row];
    char text[kTextSize] = "";
    fc_mk_syslog_msg_1(&t, detail, detail_length, text, sizeof text, daemon_catd);
    fc_eid_t fid;
    fc_log_error_1(&fid, nullptr, "DIZdaemon", "KESTIV", source, revision, line, nullptr, event_type, t.error_id,
                   detail_length > 0 ? detail : nullptr, detail_length, detail_file, "%s", text);
}

void rsm_record(int row, const char *source, int line, ...)
{
    const fc_err_tbl_t &t = fc_errtbl_resmond[row];
    unsigned char detail[kDetailMax] = {};
    int length = 0;
    va_list ap;
    va_start(ap, line);
    for (int i = 0; i < t.number_detail; ++i) {
        const fc_err_detail_t &d = t.error_detail[i];
        if (d.detail_type == FC_ERROR_DETAIL_ALPHA) {
            const char *s = va_arg(ap, const char *);
            if (s != nullptr)
                strncpy(reinterpret_cast<char *>(detail + length), s, static_cast<size_t>(d.length - 1));
        } else {
            const uint32_t v = va_arg(ap, unsigned);
            memcpy(detail + length, &v, sizeof v);
        }
        length += d.length;
    }
    va_end(ap);
    log_error(row, source, line, RSM_REVISION, row <= RSM_INFO_2_ST ? FFDC_STATE : FFDC_ERROR, detail, length,
              nullptr);
}

void log_syscall_err(const char *source, int line, const char *, const char *call, int error)
{
    rsm_record(RSM_ER_103, source, line, static_cast<unsigned>(error), call);
}

void log_trace_err(const char *source, int line, const char *, int result, const char *text)
{
    rsm_record(RSM_ER_116, source, line, static_cast<unsigned>(result), text);
}

void log_assert(const char *source, int line, const char *, uint32_t value1, uint32_t value2, const char *text)
{
    rsm_record(RSM_ER_101, source, line, value1, value2, text != nullptr ? text : "no data");
    resmond_exit(1);
}
