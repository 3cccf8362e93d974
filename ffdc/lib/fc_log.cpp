// System-log records of failure data capture and the display of identifiers. A record
// is one syslog message under LOG_DAEMON whose text starts with fixed ":::"-separated
// fields (identifiers, template, dump file, location) that outside log scanners read;
// its identifier (location "selector") names the node, time, facility and priority
// under which it can be found again.
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "fc_lib_int.h"

namespace {

// openlog keeps one identity per process: two threads logging at once would swap them.
std::mutex syslog_mutex;

unsigned int fc_le_check_parms(const char *resource, const void *detail_data, int detail_len,
                               const char *detail_file, const char *in_src_file,
                               int in_line_pos, const char *in_sid_lvl, const char *in_lpp,
                               const fc_eid_t *fid, const char *bsdmsg)
{
    unsigned int f = fc_source_flags(resource, in_src_file, in_sid_lvl, in_lpp, in_line_pos);
    if (!fc_has_text(bsdmsg))
        f |= FC_EF_NO_SYSLOG_MSG;
    if (detail_data != nullptr) {
        if (fc_has_text(detail_file))
            f |= FC_EF_BOTH_DETAILS;
        else if (detail_len == 0)
            f |= FC_EF_DETAIL_LEN;
    } else if (!fc_has_text(detail_file)) {
        f |= FC_EF_NO_DETAILS;
    }
    if (fid == nullptr)
        f |= FC_EF_NO_EID_PTR;
    return f;
}

int fc_le_set_retcode(const char *detail_file, const char *dump_dir, unsigned int f)
{
    static const char me[] = "fc_log_error";
    int row = 0;
    if (f & FC_EF_NO_RESOURCE)
        row = 1;
    if (f & (FC_EF_NO_SOURCE_FILE | FC_EF_NO_VERSION | FC_EF_NO_PRODUCT | FC_EF_NO_LINE))
        row = 2;
    if (f & FC_EF_NO_SYSLOG_MSG)
        row = 3;
    if (f & FC_EF_UNKNOWN_EVENT)
        row = 4;
    if (f & FC_EF_NO_DETAILS)
        row = 5;
    if (f & FC_EF_DETAIL_LEN)
        row = 6;
    if (f & FC_EF_NO_EID_PTR)
        row = 7;
    if (f & FC_EF_NO_EID)
        row = 8;
    if (f & FC_EF_BOTH_DETAILS)
        row = 9;
    if (f & FC_EF_COPY_FAILED)
        row = 10;
    switch (row) {
    case 1: return fc_raise(FC_NO_RESOURCE, 2, me);
    case 2: return fc_raise(FC_NO_SOURCE_INFO, 3, me);
    case 3: return fc_raise(FC_NO_SYSLOG_MSG, 5, me);
    case 4: return fc_raise(FC_UNKNOWN_EVENT, 12, me);
    case 5: return fc_raise(FC_NO_DETAILS, 6, me);
    case 6: return fc_raise(FC_DETAIL_LEN, 7, me);
    case 7: return fc_raise(FC_EID_INV, 9, me);
    case 8: return fc_raise(FC_NO_UNIQUE_EID, 10, me);
    case 9: return fc_raise(FC_DETAIL_BOTH, 8, me);
    case 10: return fc_raise(FC_COPY_FAILED, 4, me, detail_file ? detail_file : "", dump_dir);
    default: return cu_set_no_error_1();
    }
}

// One record is one line of the log: a line end or another control character from a
// caller's text would let that text begin a second, forged record, so each becomes a
// blank (a tab stays).
std::string one_line(const char *text)
{
    std::string s = text != nullptr ? text : "";
    for (char &c : s)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
            c = ' ';
    return s;
}

void fc_syslog(const char *resource, const char *text, int bsd_priority)
{
    const std::string ident = one_line(resource);
    const std::string line = one_line(text);
    std::lock_guard<std::mutex> guard(syslog_mutex);
    openlog(fc_has_text(resource) ? ident.c_str() : nullptr, LOG_PID | LOG_NDELAY, LOG_DAEMON);
    syslog(bsd_priority, "%s", line.c_str()); // the text is data, never a format
    closelog();
}

} // namespace

extern "C" ZT_EXPORT int fc_determine_bsd_priority(int event_type, int *bsd_pri,
                                                   int track_errors,
                                                   unsigned int *error_flags)
{
    static const int priorities[] = {LOG_EMERG, LOG_ERR,  LOG_NOTICE, LOG_WARNING,
                                     LOG_INFO,  LOG_DEBUG, LOG_DEBUG};
    if (bsd_pri == nullptr)
        return FFDC_INV_PARAM2;
    if (event_type >= FFDC_EMERG && event_type <= FFDC_DEBUG) {
        *bsd_pri = priorities[event_type];
        return FFDC_SUCCESS;
    }
    *bsd_pri = LOG_DEBUG;
    if (track_errors == 1 && error_flags != nullptr)
        *error_flags |= FC_EF_UNKNOWN_EVENT;
    return FFDC_SUCCESS;
}

extern "C" ZT_EXPORT int fc_make_file_info_msg(char *buffer, const char *lpp_name,
                                               const char *detecting_file,
                                               const char *sid_level, int line_pos,
                                               unsigned int error_flags)
{
    const char *lpp = (error_flags & FC_EF_NO_PRODUCT) || !fc_has_text(lpp_name) ? "qpw_product"
                                                                              : lpp_name;
    const char *file = (error_flags & FC_EF_NO_SOURCE_FILE) || !fc_has_text(detecting_file)
                           ? "unknown_file"
                           : fc_last_component(detecting_file);
    const char *sid = (error_flags & FC_EF_NO_VERSION) || !fc_has_text(sid_level) ? "no_version_num"
                                                                              : sid_level;
    const int line = (error_flags & FC_EF_NO_LINE) || line_pos < 1 ? 0 : line_pos;
    char full[FC_SYSLOG_TEXT_MAX + 1];
    int n = snprintf(full, sizeof full, "%-s,%-s,%-s,%-d", lpp, file, sid, line);
    if (n < 0)
        n = 0;
    if (n >= FC_LOCATION_LEN) {
        memcpy(buffer, full, FC_LOCATION_LEN - 1);
        buffer[FC_LOCATION_LEN - 1] = '>';
    } else {
        memcpy(buffer, full, static_cast<size_t>(n));
        memset(buffer + n, ' ', static_cast<size_t>(FC_LOCATION_LEN - n));
    }
    buffer[FC_LOCATION_LEN] = '\0';
    return FC_LOCATION_LEN;
}

void fc_syslog_and_file_info(const char *this_fid, const char *assoc_fid,
                             zt_uint32_t template_id, const char *in_lpp,
                             const char *in_src_file, const char *in_sid_lvl, int in_line_pos,
                             char *text, const char *bsdmsg, va_list vargs,
                             const char *detail_file, unsigned int error_flags)
{
    char location[FC_LOCATION_LEN + 1];
    fc_make_file_info_msg(location, in_lpp, in_src_file, in_sid_lvl, in_line_pos, error_flags);
    char message[FC_SYSLOG_MSG_MAX + 1] = "";
    if (fc_has_text(bsdmsg))
        vsnprintf(message, sizeof message, bsdmsg, vargs);
    // The whole text is cut at its limit: a long message or file name loses its end.
    int n = snprintf(text, FC_SYSLOG_TEXT_MAX + 1,
             "(Recorded using libfaildata.a cv %d):::Error ID: %s:::Reference ID: %s:::"
             "Template ID: %x:::Details File: %s:::Location: %s:::%s",
             2, this_fid, assoc_fid != nullptr ? assoc_fid : " ", template_id,
             fc_has_text(detail_file) ? detail_file : " ", location, message);
    if (n < 0)
        text[0] = '\0';
}

extern "C" ZT_EXPORT int fc_log_error_1(fc_eid_t *fid, const char *assoc_fid,
                                        const char *resource, const char *in_lpp,
                                        const char *in_src_file, const char *in_sid_lvl,
                                        int in_line_pos, void *, int in_event,
                                        zt_uint32_t template_id, const void *detail_data,
                                        int detail_len, const char *detail_file,
                                        const char *bsdmsg, ...)
{
    static const char me[] = "fc_log_error_1";
    char dfile[FC_PATH_BUF];
    const int dbg = fc_debug_start(dfile);
    fc_trace(dbg, dfile, me,
             "Called with these params:\n assoc_fid: %s\n resource: %s\n in_lpp: %s\n"
             " in_src_file: %s\n in_sid_lvl: %s\n in_line_pos: %d\n in_event: %d\n"
             " template_id: %x\n detail_len: %d\n detail_file: %s\n bsdmsg: %s\n",
             assoc_fid ? assoc_fid : "NULL", resource ? resource : "NULL",
             in_lpp ? in_lpp : "NULL", in_src_file ? in_src_file : "NULL",
             in_sid_lvl ? in_sid_lvl : "NULL", in_line_pos, in_event, template_id, detail_len,
             detail_file ? detail_file : "NULL", bsdmsg ? bsdmsg : "NULL");

    unsigned int flags = fc_le_check_parms(resource, detail_data, detail_len, detail_file,
                                           in_src_file, in_line_pos, in_sid_lvl, in_lpp, fid,
                                           bsdmsg);
    int priority = LOG_DEBUG;
    fc_determine_bsd_priority(in_event, &priority, 1, &flags);

    fc_eid_t id = {};
    time_t stamp = 0;
    if (fc_generate_eid_2(dbg, dfile, nullptr, 0, LOG_DAEMON, priority, &stamp, id) !=
        FFDC_SUCCESS) {
        flags |= FC_EF_NO_EID;
        id[0] = '\0';
    }

    char dump[FC_PATH_BUF] = "";
    if (fc_has_text(detail_file)) {
        snprintf(dump, sizeof dump, "%s", detail_file);
        if (fc_make_dump_file_copy(dbg, dfile, detail_file, dump) != FFDC_SUCCESS)
            flags |= FC_EF_COPY_FAILED;
    }

    char text[FC_SYSLOG_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, bsdmsg);
    fc_syslog_and_file_info(id, assoc_fid, template_id, in_lpp, in_src_file, in_sid_lvl,
                            in_line_pos, text, bsdmsg, ap, dump, flags);
    va_end(ap);
    fc_trace(dbg, dfile, me, "Logging at priority %d: %.180s\n", priority, text);
    fc_syslog(resource, text, priority);

    if (!(flags & (FC_EF_NO_EID_PTR | FC_EF_NO_EID)))
        memcpy(*fid, id, sizeof id);
    return fc_le_set_retcode(detail_file, FC_DUMP_DIR, flags);
}

extern "C" ZT_EXPORT void fc_mk_syslog_msg_1(const fc_err_tbl_t *etblp,
                                             const void *detail_data, int detail_data_len,
                                             char *msgbuf, int msgbufsize, nl_catd catd)
{
    if (msgbuf == nullptr || msgbufsize < 1)
        return;
    msgbuf[0] = '\0';
    if (etblp == nullptr)
        return;
    const size_t usable = static_cast<size_t>(std::min(msgbufsize, FC_SYSLOG_MSG_MAX));
    size_t len = 0;
    // Room for more text, keeping the last byte for the NUL.
    auto room = [&]() { return usable - 1 - len; };
    auto put = [&](const char *s, size_t n) {
        n = std::min(n, room());
        memcpy(msgbuf + len, s, n);
        len += n;
        msgbuf[len] = '\0';
    };
    auto piece = [&](const char *s) {
        put(s, strlen(s));
        put("\n", 1);
    };
    auto lookup = [&](int set, int num, const char *dflt) -> const char * {
        const char *d = dflt != nullptr ? dflt : "";
        if (catd == reinterpret_cast<nl_catd>(-1) || catd == nullptr)
            return d;
        return catgets(catd, set, num, d);
    };

    piece(etblp->error_label != nullptr ? etblp->error_label : "");
    if (room() > 0)
        piece(lookup(etblp->desc_set_number, etblp->desc_msg_number, etblp->desc_default_msg));

    const unsigned char *data = static_cast<const unsigned char *>(detail_data);
    const size_t total = (data != nullptr && detail_data_len > 0)
                             ? static_cast<size_t>(detail_data_len)
                             : 0;
    size_t cursor = 0;
    for (int i = 0; etblp->error_detail != nullptr && i < etblp->number_detail; ++i) {
        const fc_err_detail_t &d = etblp->error_detail[i];
        const char *label = lookup(d.set_number, d.msg_number, d.default_msg);
        if (room() < strlen(label) + 1 || cursor >= total)
            break;
        // The field's value must lie inside both the field and the data.
        const size_t field = d.length > 0 ? static_cast<size_t>(d.length) : 0;
        const size_t avail = std::min(field, total - cursor);
        char value[FC_SYSLOG_MSG_MAX + 1];
        if (d.detail_type == FC_ERROR_DETAIL_ALPHA) {
            const size_t n = strnlen(reinterpret_cast<const char *>(data + cursor),
                                     std::min(avail, sizeof value - 1));
            memcpy(value, data + cursor, n);
            value[n] = '\0';
        } else {
            int32_t v;
            if (avail < sizeof v)
                break;
            memcpy(&v, data + cursor, sizeof v);
            if (d.detail_type == FC_ERROR_DETAIL_DEC)
                snprintf(value, sizeof value, "%d", v);
            else
                snprintf(value, sizeof value, "%08x", static_cast<unsigned int>(v));
        }
        piece(label);
        if (room() < strlen(value) + 1)
            break;
        piece(value);
        cursor += field;
    }
    msgbuf[usable - 1] = '\0';
}

extern "C" ZT_EXPORT int fc_display_fid_main_1(const char *fid, int writeto_stderr)
{
    static const char me[] = "fc_display_fid_main_1";
    char dfile[FC_PATH_BUF];
    const int dbg = fc_debug_start(dfile);
    fc_trace(dbg, dfile, me, "Called with these params:\n fid: %s\n writeto_stderr: %d\n",
             fid ? fid : "NULL", writeto_stderr);
    if (fid == nullptr || strnlen(fid, FC_EID_LEN + 1) != FC_EID_LEN)
        return fc_raise(FC_EID_INV, 13, "fc_display_fid");

    char path[FC_PATH_BUF + 1];
    fc_get_msgcat_name(path, FC_MSG_CATALOG);
    nl_catd cat = catopen(path, 0);
    const char *fmt = fc_lib_msg(19);
    if (cat != reinterpret_cast<nl_catd>(-1))
        fmt = catgets(cat, FC_MSG_SET, 19, fmt);
    // The catalog's text is formatted with the identifier as its one typed argument.
    cu_error_arg_t arg;
    arg.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
    arg.cu_arg_value.cu_arg_char_str = const_cast<char *>(fid);
    char *text = nullptr;
    cu_fmt_errmsg_1(fmt, &arg, 1, &text);
    fputs(text, writeto_stderr == 1 ? stderr : stdout);
    fflush(writeto_stderr == 1 ? stderr : stdout);
    cu_rel_errmsg_1(text);
    if (cat != reinterpret_cast<nl_catd>(-1))
        catclose(cat);
    return cu_set_no_error_1();
}

extern "C" ZT_EXPORT int fc_display_fid_1(const char *fid)
{
    return fc_display_fid_main_1(fid, 1);
}
