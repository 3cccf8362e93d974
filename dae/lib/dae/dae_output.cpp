// The reply text streams of a request: status lines become the 100-byte entries of a
// long-status listing, informational lines go out in packets the requesting command
// prints as they arrive, error lines come back with the final reply. One line
// assembly serves all three: it cuts text into lines of the stream's width (between
// whole characters in a multibyte locale) and hands each line to the stream's packer.
// Text is only ever copied: the '%' that the status and error streams double (their
// readers halve it) can never act as a conversion.
#include "dae_int.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kStatusMargin = 29, kStatusWidth = 64; // objname 29, objtext 64 characters
constexpr int kInformWidth = 137, kErrorWidth = 136;
constexpr int kErrorMax = 136; // error text: at most 136 characters, then a newline
constexpr unsigned char kDoublePercent = 0x01;

struct Stream {
    int max_margin;
    int margin;
    int width;
    unsigned char flags;
    void (*pack)(const char *line, int len);
    void (*flush)();
    char *buf;
    int size;
    int fill;
};

void pack_status(const char *line, int len);
void flush_status();
void pack_inform(const char *line, int len);
void flush_inform();
void pack_error(const char *line, int len);
void flush_error() {}

char status_line[kStatusMargin + kStatusWidth]; // 93
char inform_line[kInformWidth];
char error_line[kErrorWidth];

enum { ST_STATUS = 0, ST_INFORM = 1, ST_ERROR = 2 };
Stream output_ctl[3] = {
    {kStatusMargin, 0, kStatusWidth, kDoublePercent, pack_status, flush_status, status_line, sizeof status_line, 0},
    {0, 0, kInformWidth, 0, pack_inform, flush_inform, inform_line, sizeof inform_line, 0},
    {0, 0, kErrorWidth, kDoublePercent, pack_error, flush_error, error_line, sizeof error_line, 0},
};

char printf_buf[4096];

// The status packet: a header area and 80 entries; entries before the current one are
// waiting to be sent.
statrep STATUS_statrep;
int STATUS_cur_statcode;
// Receives the controller's answers for the short status and the subsystem name.
char STATUS_short_statrep[sizeof(svchdr) + 2 * sizeof(statcode)];
const svchdr *STATUS_svchdr; // while a long-status request is served

svcrep INFORM_svcrep; // zero but for the gathered lines in rtnmsg
int INFORM_reply_len;

char ERROR_msgs[kErrorMax + 2];
int ERROR_msgs_len;

const svchdr *SVC_svchdr; // while any request is served

static_assert(sizeof STATUS_statrep == 8118 && sizeof STATUS_short_statrep == 318, "status packets");
static_assert(sizeof status_line == 93, "status line");

// ---- Status stream --------------------------------------------------------------------

statcode &cur_entry() { return STATUS_statrep.statcode[STATUS_cur_statcode]; }

bool entry_empty(const statcode &e) { return e.objname[0] == '\0' && e.objtext[0] == '\0'; }

void clear_entry(statcode &e) { memset(&e, 0, sizeof e); }

void xmit_status()
{
    const int k = STATUS_cur_statcode;
    if (k > 0)
        dae_reply_send__INTERNAL__(STATUS_svchdr, reinterpret_cast<char *>(&STATUS_statrep),
                                   static_cast<int>(sizeof(svchdr) + k * sizeof(statcode)), STATUS_CONTINUED);
}

// Finishes the current entry and starts the next, sending the packet when it is full.
void change_cur_statcode()
{
    statcode &e = cur_entry();
    const size_t n = strnlen(e.objtext, sizeof e.objtext);
    // An entry of empty lines alone keeps one newline fewer (an empty line at the very
    // start of a listing leaves an empty entry).
    if (e.objname[0] == '\0' && n >= 1 && e.objtext[0] == '\n' && e.objtext[n - 1] == '\n')
        e.objtext[n - 1] = '\0';
    if (++STATUS_cur_statcode == SVC_STATMAX) {
        xmit_status();
        STATUS_cur_statcode = 0;
    }
    clear_entry(cur_entry());
}

void pack_status(const char *line, int len)
{
    const int margin = output_ctl[ST_STATUS].margin;
    if (len == 0) {
        if (strnlen(cur_entry().objtext, sizeof cur_entry().objtext) > kStatusWidth - 1)
            change_cur_statcode();
        statcode &e = cur_entry();
        const size_t n = strnlen(e.objtext, sizeof e.objtext);
        e.objtext[n] = '\n';
        e.objtext[n + 1] = '\0';
        return;
    }
    if (!entry_empty(cur_entry()))
        change_cur_statcode();
    statcode &e = cur_entry();
    const int name = std::min({len, margin, kStatusMargin});
    memset(e.objname, 0, sizeof e.objname);
    memcpy(e.objname, line, static_cast<size_t>(name));
    memset(e.objtext, 0, sizeof e.objtext);
    if (len > margin)
        memcpy(e.objtext, line + margin, static_cast<size_t>(std::min(len - margin, kStatusWidth)));
}

void flush_status()
{
    if (!entry_empty(cur_entry()))
        change_cur_statcode();
    xmit_status();
    STATUS_cur_statcode = 0;
    clear_entry(cur_entry());
}

// ---- Informational stream -------------------------------------------------------------

void xmit_inform()
{
    if (INFORM_reply_len == 0)
        return;
    INFORM_svcrep.svrreply.rtnmsg[INFORM_reply_len - 1] = '\0';
    dae_reply_send__INTERNAL__(SVC_svchdr, reinterpret_cast<char *>(&INFORM_svcrep),
                               static_cast<int>(offsetof(svcrep, svrreply.rtnmsg) + 1 + INFORM_reply_len), CONTINUED);
}

void flush_inform()
{
    xmit_inform();
    INFORM_reply_len = 0;
}

void pack_inform(const char *line, int len)
{
    len = std::min(len, kInformWidth);
    if (INFORM_reply_len > 0 && INFORM_reply_len + len > kInformWidth)
        flush_inform();
    memcpy(INFORM_svcrep.svrreply.rtnmsg + INFORM_reply_len, line, static_cast<size_t>(len));
    INFORM_reply_len += len;
    INFORM_svcrep.svrreply.rtnmsg[INFORM_reply_len++] = '\n';
}

// ---- Error stream ---------------------------------------------------------------------

void pack_error(const char *line, int len)
{
    if (ERROR_msgs_len > kErrorMax)
        return;
    const int n = std::min(len, kErrorMax - ERROR_msgs_len);
    memcpy(ERROR_msgs + ERROR_msgs_len, line, static_cast<size_t>(n));
    ERROR_msgs_len += n;
    ERROR_msgs[ERROR_msgs_len++] = '\n';
}

// ---- Line assembly --------------------------------------------------------------------

// Takes text into the stream s (margin_mode: margin text at column), packing every
// line that fills or ends; with flush also the partly filled line. The text's length,
// or -1 when it is refused.
int generic_puts(const char *text, Stream &s, bool margin_mode, int column, bool flush)
{
    if (margin_mode && strchr(text, '%') != nullptr)
        return -1;
    if (margin_mode && column >= 0) {
        column = std::min(column, s.max_margin);
        if (column != s.margin) {
            if (s.fill > 0)
                s.pack(s.buf, s.fill);
            s.fill = 0;
            s.margin = column;
        }
    }
    if (margin_mode && s.margin == 0 && text[strspn(text, "\n")] != '\0')
        return -1;
    const int limit = margin_mode ? s.margin : s.margin + s.width;
    const int widest = std::min(margin_mode ? s.margin : s.width, static_cast<int>(MB_CUR_MAX));
    const bool multibyte = MB_CUR_MAX > 1;
    const bool dbl = (s.flags & kDoublePercent) && !margin_mode;
    if (multibyte)
        mblen(nullptr, 0);
    const char *p = text;
    while (*p != '\0') {
        int len = static_cast<int>(strcspn(p, "\n"));
        if (dbl)
            if (const void *pc = memchr(p, '%', static_cast<size_t>(len)))
                len = static_cast<int>(static_cast<const char *>(pc) - p) + 1;
        bool ends = p[len] == '\n';
        if (!margin_mode && len > 0 && s.fill < s.margin) {
            memset(s.buf + s.fill, ' ', static_cast<size_t>(s.margin - s.fill));
            s.fill = s.margin;
        }
        if (s.fill + len > limit) {
            int room = std::max(limit - s.fill, 0);
            if (multibyte) {
                int k = 0;
                while (k < room) {
                    const int m = mblen(p + k, MB_CUR_MAX);
                    if (m <= 0 || m > widest)
                        return -1;
                    if (k + m > room)
                        break;
                    k += m;
                }
                room = k;
            }
            len = room;
            ends = true;
        }
        bool doubled = false;
        if (dbl && len > 0 && p[len - 1] == '%') {
            // The two '%' of a doubled one never part: a '%' that would end the line
            // exactly starts the next one instead.
            if (s.fill + len == limit) {
                --len;
                ends = true;
            } else {
                doubled = true;
            }
        }
        if (doubled || !(s.fill == 0 && ends)) {
            memcpy(s.buf + s.fill, p, static_cast<size_t>(len));
            s.fill += len;
            if (doubled)
                s.buf[s.fill++] = '%';
        }
        if (ends) {
            if (s.fill > 0) {
                s.pack(s.buf, s.fill);
                s.fill = 0;
            } else {
                s.pack(p, len);
            }
        }
        p += len;
        if (*p == '\n')
            ++p;
    }
    if (flush) {
        if (s.fill > 0) {
            s.pack(s.buf, s.fill);
            s.fill = 0;
        }
        s.flush();
    }
    return static_cast<int>(p - text);
}

// ---- The writers ----------------------------------------------------------------------

bool serving(int stream)
{
    if (!dae_is_daemon__INTERNAL__())
        return false;
    return stream == ST_STATUS ? STATUS_svchdr != nullptr : SVC_svchdr != nullptr;
}

int put(int stream, bool margin_mode, int column, const char *text, bool flush = false)
{
    const int saved = errno;
    int r = -1;
    if (text != nullptr && serving(stream))
        r = generic_puts(text, output_ctl[stream], margin_mode, column, flush);
    errno = saved;
    return r;
}

int vput(int stream, bool margin_mode, int column, const char *format, va_list ap)
{
    const int saved = errno;
    int r = -1;
    if (format != nullptr && serving(stream) && vsnprintf(printf_buf, sizeof printf_buf, format, ap) >= 0)
        r = generic_puts(printf_buf, output_ctl[stream], margin_mode, column, false);
    errno = saved;
    return r;
}

// Asks the controller for this process's short status; fn gets each answered entry.
template <typename Fn> void ask_own_status(Fn fn)
{
    int type = NEWREQUEST;
    for (;;) {
        short len = sizeof STATUS_short_statrep;
        if (svcstat("", "", getpid(), &len, STATUS_short_statrep, &type) != 0)
            return;
        const int entries = len >= static_cast<short>(sizeof(svchdr))
                                ? std::min<int>((len - static_cast<int>(sizeof(svchdr))) / sizeof(statcode), 2)
                                : 0;
        for (int i = 0; i < entries; ++i) {
            statcode e;
            memcpy(&e, STATUS_short_statrep + sizeof(svchdr) + i * sizeof(statcode), sizeof e);
            e.objtext[sizeof e.objtext - 1] = '\0';
            e.objname[sizeof e.objname - 1] = '\0';
            fn(e);
        }
        if (type == END)
            return;
    }
}

} // namespace

void dae_output_init__INTERNAL__()
{
    memset(&INFORM_svcrep, 0, sizeof INFORM_svcrep);
    memset(&STATUS_statrep, 0, sizeof STATUS_statrep);
    STATUS_svchdr = SVC_svchdr = nullptr;
}

void dae_output_open__INTERNAL__(const svchdr *hdr, bool with_status)
{
    for (int s : {ST_INFORM, ST_ERROR}) {
        output_ctl[s].margin = 0;
        output_ctl[s].fill = 0;
    }
    INFORM_reply_len = 0;
    ERROR_msgs_len = 0;
    SVC_svchdr = hdr;
    if (with_status) {
        output_ctl[ST_STATUS].margin = 0;
        output_ctl[ST_STATUS].fill = 0;
        STATUS_cur_statcode = 0;
        clear_entry(cur_entry());
        STATUS_svchdr = hdr;
    }
}

void dae_output_close__INTERNAL__(const char **error)
{
    if (STATUS_svchdr != nullptr)
        generic_puts("", output_ctl[ST_STATUS], false, 0, true);
    generic_puts("", output_ctl[ST_INFORM], false, 0, true);
    generic_puts("", output_ctl[ST_ERROR], false, 0, true);
    if (error != nullptr) {
        ERROR_msgs[ERROR_msgs_len] = '\0';
        *error = ERROR_msgs_len > 0 ? ERROR_msgs : nullptr;
    }
    STATUS_svchdr = SVC_svchdr = nullptr;
}

extern "C" {

ZT_EXPORT int dae_status_puts(const char *text) { return put(ST_STATUS, false, 0, text); }
ZT_EXPORT int dae_margin_puts(int column, const char *text) { return put(ST_STATUS, true, column, text); }
ZT_EXPORT int dae_inform_puts(const char *text) { return put(ST_INFORM, false, 0, text); }
ZT_EXPORT int dae_error_puts(const char *text) { return put(ST_ERROR, false, 0, text); }
ZT_EXPORT int dae_status_flush(void) { return put(ST_STATUS, false, 0, "", true); }
ZT_EXPORT int dae_inform_flush(void) { return put(ST_INFORM, false, 0, "", true); }

ZT_EXPORT int dae_status_vprintf(const char *format, va_list ap) { return vput(ST_STATUS, false, 0, format, ap); }
ZT_EXPORT int dae_margin_vprintf(int column, const char *format, va_list ap)
{
    return vput(ST_STATUS, true, column, format, ap);
}
ZT_EXPORT int dae_inform_vprintf(const char *format, va_list ap) { return vput(ST_INFORM, false, 0, format, ap); }
ZT_EXPORT int dae_error_vprintf(const char *format, va_list ap) { return vput(ST_ERROR, false, 0, format, ap); }

ZT_EXPORT int dae_status_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vput(ST_STATUS, false, 0, format, ap);
    va_end(ap);
    return r;
}

ZT_EXPORT int dae_margin_printf(int column, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vput(ST_STATUS, true, column, format, ap);
    va_end(ap);
    return r;
}

ZT_EXPORT int dae_inform_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vput(ST_INFORM, false, 0, format, ap);
    va_end(ap);
    return r;
}

ZT_EXPORT int dae_error_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vput(ST_ERROR, false, 0, format, ap);
    va_end(ap);
    return r;
}

ZT_EXPORT int dae_status_short(void)
{
    if (!serving(ST_STATUS))
        return -1;
    const int saved = errno;
    if (!entry_empty(cur_entry()))
        change_cur_statcode();
    ask_own_status([](const statcode &e) {
        cur_entry() = e;
        change_cur_statcode();
    });
    errno = saved;
    return 0;
}

ZT_EXPORT char *dae_subsysname(void)
{
    if (!dae_is_daemon__INTERNAL__())
        return nullptr;
    const int saved = errno;
    char *name = nullptr;
    int index = 0;
    // The controller's first entry is the listing's title line; the second is ours.
    ask_own_status([&](const statcode &e) {
        if (index++ != 1)
            return;
        char word[SVC_NAMESZ];
        if (sscanf(e.objname, " %29s", word) == 1) {
            name = static_cast<char *>(malloc(SVC_NAMESZ));
            if (name != nullptr)
                snprintf(name, SVC_NAMESZ, "%s", word);
        }
    });
    errno = saved;
    return name;
}

} // extern "C"
