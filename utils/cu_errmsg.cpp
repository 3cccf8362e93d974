// Message texts: an error's format from its catalog (or its default format), filled in
// with its arguments the way printf would. Each specification is checked against the
// argument it names before anything is printed; at the first mismatch the rest of the
// format is copied unchanged, so a wrong catalog text can never read a wrong argument.
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <nl_types.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cu_locale.h>

#include "cu_fmtspec.h"
#include "cu_internal.h"

namespace {

constexpr size_t TEXT_AREA = 8192; // a message holds at most 8191 characters
constexpr size_t SCRATCH_AREA = 80;

// The fixed-size message buffer: once a piece does not fit, the text is cut and the
// buffer closes for good.
class MsgBuffer {
public:
    bool open() const { return !closed_; }
    bool valid() const { return text_ != nullptr; }
    size_t length() const { return len_; }
    char *text() { return text_; }
    char *tail() { return text_ + len_; }
    size_t room() const { return TEXT_AREA - 1 - len_; }
    void close() { closed_ = true; }

    void append(const char *s, size_t n)
    {
        if (closed_)
            return;
        if (n > room()) {
            n = room();
            closed_ = true;
        }
        memcpy(text_ + len_, s, n);
        len_ += n;
        text_[len_] = '\0';
    }
    // Accounts for `n` characters printed at tail() by a call given room() + 1 bytes.
    void printed(int n)
    {
        if (n < 0) {
            text_[len_] = '\0';
            closed_ = true;
        } else if (static_cast<size_t>(n) > room()) {
            len_ = TEXT_AREA - 1;
            closed_ = true;
        } else {
            len_ += static_cast<size_t>(n);
        }
    }
    void truncate(size_t len)
    {
        len_ = len;
        text_[len_] = '\0';
    }
    // Hands the text to the caller, shrunk to its length.
    char *release()
    {
        char *t = text_;
        text_ = nullptr;
        char *shrunk = static_cast<char *>(realloc(t, len_ + 1));
        return shrunk != nullptr ? shrunk : t;
    }
    ~MsgBuffer() { free(text_); }

    MsgBuffer() : text_(static_cast<char *>(malloc(TEXT_AREA)))
    {
        if (text_ != nullptr)
            text_[0] = '\0';
    }
    MsgBuffer(const MsgBuffer &) = delete;
    MsgBuffer &operator=(const MsgBuffer &) = delete;

private:
    char *text_;
    size_t len_ = 0;
    bool closed_ = false;
};

// --- the time text and its conversion to UTF-8 ---------------------------------------

pthread_mutex_t utf8_mutex = PTHREAD_MUTEX_INITIALIZER;
bool utf8_done = false;
bool codeset_is_utf8 = false;
iconv_t utf8_converter = reinterpret_cast<iconv_t>(-1);

// Converts the last `added` characters of the text (just appended) to UTF-8.
void cu_errmsg_txt_change_to_utf8(MsgBuffer &buf, size_t added)
{
    int rc = pthread_mutex_lock(&utf8_mutex);
    CU_CHECK_RC(rc, "cu_errmsg_txt_change_to_utf8");
    if (!utf8_done) {
        const char *cs = nl_langinfo(CODESET);
        codeset_is_utf8 = cs != nullptr && strcmp(cs, "UTF-8") == 0;
        if (!codeset_is_utf8 && cs != nullptr)
            utf8_converter = iconv_open("UTF-8", cs);
        utf8_done = true;
    }
    const size_t start = buf.length() - added;
    bool ok = codeset_is_utf8;
    if (!ok && utf8_converter != reinterpret_cast<iconv_t>(-1)) {
        char *copy = strndup(buf.text() + start, added);
        if (copy != nullptr) {
            buf.truncate(start);
            char *in = copy;
            size_t in_left = added;
            char *out = buf.tail();
            size_t out_left = buf.room();
            iconv(utf8_converter, nullptr, nullptr, nullptr, nullptr);
            size_t r = iconv(utf8_converter, &in, &in_left, &out, &out_left);
            if (r != static_cast<size_t>(-1) && in_left == 0) {
                buf.truncate(start + (buf.room() - out_left));
                ok = true;
            }
            free(copy);
        }
    }
    rc = pthread_mutex_unlock(&utf8_mutex);
    CU_CHECK_RC(rc, "cu_errmsg_txt_change_to_utf8");
    if (!ok) {
        buf.truncate(start);
        buf.close();
    }
}

// The system's own conversion: microseconds since the epoch as the locale's date and
// time, a blank and six digits of microseconds.
void append_time(MsgBuffer &buf, zt_int64_t usecs)
{
    // Floor division keeps the microseconds in 0..999999 for times before the epoch.
    time_t secs = static_cast<time_t>(usecs / 1000000);
    zt_int64_t micros = usecs % 1000000;
    if (micros < 0) {
        micros += 1000000;
        --secs;
    }
    // Printed aside first: strftime leaves its array undefined, the terminator too, when
    // the text does not fit, and a time near the end of a message is cut like any text.
    struct tm tm;
    char when[256];
    size_t n = 0;
    if (localtime_r(&secs, &tm) != nullptr)
        n = strftime(when, sizeof when, "%x %X", &tm);
    if (n == 0) {
        buf.close();
        return;
    }
    const size_t before = buf.length();
    buf.append(when, n);
    if (cu_utf8_is_assumed_1())
        cu_errmsg_txt_change_to_utf8(buf, buf.length() - before);
    if (!buf.open())
        return;
    buf.printed(snprintf(buf.tail(), buf.room() + 1, " %.6u", static_cast<unsigned>(micros)));
}

// --- formatting ----------------------------------------------------------------------

// An argument of the list by number, when it exists and has exactly the kind wanted.
const cu_error_arg_t *arg_of(const cu_error_arg_t *args, unsigned count, int number, int kind)
{
    if (number < 1 || static_cast<unsigned>(number) > count)
        return nullptr;
    const cu_error_arg_t *a = &args[number - 1];
    return static_cast<int>(a->cu_arg_type) == kind ? a : nullptr;
}

// Prints one checked conversion; false when it does not match the argument it names.
bool format_one(MsgBuffer &buf, const cu_fmt::Spec &s, bool positional, int &next,
                const cu_error_arg_t *args, unsigned count, char *scratch)
{
    if (!s.positional_parts_agree(positional))
        return false;
    int width = 0;
    if (s.width == cu_fmt::Part::star) {
        const cu_error_arg_t *a =
            arg_of(args, count, positional ? s.width_value : ++next, CU_ERROR_ARG_INT);
        if (a == nullptr)
            return false;
        width = a->cu_arg_value.cu_arg_int;
    } else if (s.width == cu_fmt::Part::digits) {
        width = s.width_value;
    }
    int prec = -1;
    if (s.prec == cu_fmt::Part::star) {
        const cu_error_arg_t *a =
            arg_of(args, count, positional ? s.prec_value : ++next, CU_ERROR_ARG_INT);
        if (a == nullptr)
            return false;
        prec = a->cu_arg_value.cu_arg_int;
    } else if (s.prec == cu_fmt::Part::digits) {
        prec = s.prec_value;
    }
    // No text shows more than the text area holds, so a larger width or precision can
    // change nothing but the time printf spends padding it out (a record from another
    // process may ask for two thousand million).
    constexpr int most = static_cast<int>(TEXT_AREA);
    width = width < -most ? -most : width > most ? most : width;
    prec = prec > most ? most : prec;
    const int kind = cu_fmt::kind_of(s);
    const cu_error_arg_t *a = arg_of(args, count, positional ? s.pos : ++next, kind);
    if (kind < 0 || a == nullptr)
        return false;

    if (s.conv == 't') {
        append_time(buf, a->cu_arg_value.cu_arg_long_long);
        return true;
    }
    int n = snprintf(scratch, SCRATCH_AREA, "%%%.*s%s%.*s%.*s", static_cast<int>(s.flags.size()),
                     s.flags.data(), "*.*", static_cast<int>(s.len.size()), s.len.data(), 1,
                     &s.conv);
    if (n < 0 || static_cast<size_t>(n) >= SCRATCH_AREA) {
        buf.close();
        return true;
    }
    // A copy: the value lies at byte 4 of the packed record, too loosely aligned to
    // be referred to as the 8-byte union it is.
    cu_error_arg_value_t v;
    memcpy(&v, &a->cu_arg_value, sizeof v);
    char *out = buf.tail();
    const size_t size = buf.room() + 1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    switch (a->cu_arg_type) {
    case CU_ERROR_ARG_INT: n = snprintf(out, size, scratch, width, prec, v.cu_arg_int); break;
    case CU_ERROR_ARG_LONG: n = snprintf(out, size, scratch, width, prec, v.cu_arg_long); break;
    case CU_ERROR_ARG_LONG_LONG:
        n = snprintf(out, size, scratch, width, prec, static_cast<long long>(v.cu_arg_long_long));
        break;
    case CU_ERROR_ARG_DOUBLE:
        n = snprintf(out, size, scratch, width, prec, v.cu_arg_double);
        break;
    case CU_ERROR_ARG_CHAR_STR:
        n = snprintf(out, size, scratch, width, prec,
                     v.cu_arg_char_str != nullptr ? v.cu_arg_char_str : "(null)");
        break;
    case CU_ERROR_ARG_VOID_PTR:
        n = snprintf(out, size, scratch, width, prec, v.cu_arg_void_ptr);
        break;
    default:
        buf.close();
        return true;
    }
#pragma GCC diagnostic pop
    buf.printed(n);
    return true;
}

// Formats `format` with the argument list; null on failure (no format, no memory, or a
// count without arguments). A text that was cut or stopped is still a success.
char *format_message(const char *format, const cu_error_arg_t *args, unsigned count)
{
    if (format == nullptr || (count > 0 && args == nullptr))
        return nullptr;
    MsgBuffer buf;
    char *scratch = static_cast<char *>(malloc(SCRATCH_AREA));
    if (!buf.valid() || scratch == nullptr) {
        free(scratch);
        return nullptr;
    }
    const char *p = format;
    cu_fmt::Spec s;
    bool have_mode = false, positional = false;
    int next = 0;
    while (buf.open() && cu_fmt::next_spec(p, s)) {
        buf.append(p, static_cast<size_t>(s.begin - p));
        p = s.end;
        if (s.percent) {
            buf.append("%", 1);
            continue;
        }
        if (!have_mode) {
            have_mode = true;
            positional = s.pos != 0;
        }
        if (!format_one(buf, s, positional, next, args, count, scratch)) {
            p = s.begin; // the failing specification and the rest go out unchanged
            break;
        }
    }
    buf.append(p, strlen(p));
    free(scratch);
    return buf.release();
}

// The message format of an error: a private copy of its catalog text or its default.
int cu_get_errmsg_fmt(cu_error_t *err, char **format)
{
    if (err == nullptr)
        return -1;
    int old_state;
    int rc = pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
    CU_CHECK_RC(rc, "cu_get_errmsg_fmt");

    nl_catd cat = reinterpret_cast<nl_catd>(-1);
    if (err->cu_msg_cat != nullptr) {
        if (cu_utf8_is_assumed_1()) {
            const char *name = setlocale(LC_MESSAGES, nullptr);
            char *utf8_locale = nullptr;
            if (name != nullptr && cu_get_utf8_locale_1(name, &utf8_locale) == 0) {
                cat = cu_catopen_1(utf8_locale, err->cu_msg_cat, CU_CATOPEN_TRY_C_LOCALE);
                cu_rel_utf8_locale_1(utf8_locale);
            }
        } else {
            do
                cat = catopen(err->cu_msg_cat, NL_CAT_LOCALE);
            while (cat == reinterpret_cast<nl_catd>(-1) && errno == EINTR);
        }
    }
    const char *text = err->cu_msg_default;
    if (cat != reinterpret_cast<nl_catd>(-1)) {
        do {
            errno = 0;
            text = catgets(cat, err->cu_msg_set, err->cu_msg_num, err->cu_msg_default);
        } while (text == err->cu_msg_default && errno == EINTR);
    }
    *format = text != nullptr ? strdup(text) : nullptr;
    if (cat != reinterpret_cast<nl_catd>(-1)) {
        while (catclose(cat) != 0 && errno == EINTR) {
        }
    }
    rc = pthread_setcancelstate(old_state, nullptr);
    CU_CHECK_RC(rc, "cu_get_errmsg_fmt");
    return *format != nullptr ? 0 : -1;
}

char *or_internal(char *msg)
{
    return msg != nullptr ? msg : const_cast<char *>(cu_internal_errmsg);
}

} // namespace

extern "C" {

const char cu_internal_errmsg[] =
    "XXXX-YYY Cannot generate error message because of internal failure.\n";

ZT_EXPORT void cu_get_errmsg_1(cu_error_t *err, char **msg)
{
    char *format = nullptr;
    if (cu_get_errmsg_fmt(err, &format) != 0) {
        *msg = const_cast<char *>(cu_internal_errmsg);
        return;
    }
    *msg = or_internal(format_message(format, err->cu_args, err->cu_arg_cnt));
    free(format);
}

ZT_EXPORT void cu_fmt_errmsg_1(const char *format, const cu_error_arg_t *args,
                               unsigned int count, char **msg)
{
    *msg = or_internal(format_message(format, args, count));
}

ZT_EXPORT void cu_fmt_msg_1(const char *format, const zt_structured_data_element_t *values,
                            unsigned int count, char **msg)
{
    constexpr unsigned LOCAL = 16;
    cu_error_arg_t local[LOCAL] = {};
    cu_error_arg_t *args = local;
    *msg = const_cast<char *>(cu_internal_errmsg);
    if (count > 0 && values == nullptr)
        return;
    if (count > LOCAL) {
        args = static_cast<cu_error_arg_t *>(calloc(count, sizeof(cu_error_arg_t)));
        if (args == nullptr)
            return;
    }
    for (unsigned i = 0; i < count; ++i) {
        const zt_value_t &v = values[i].value;
        cu_error_arg_t &a = args[i];
        switch (values[i].data_type) {
        case ZT_INT32:
        case ZT_UINT32:
            a.cu_arg_type = CU_ERROR_ARG_INT;
            a.cu_arg_value.cu_arg_int = v.val_int32;
            break;
        case ZT_INT64:
        case ZT_UINT64:
            a.cu_arg_type = CU_ERROR_ARG_LONG_LONG;
            a.cu_arg_value.cu_arg_long_long = v.val_int64;
            break;
        case ZT_FLOAT32:
            a.cu_arg_type = CU_ERROR_ARG_DOUBLE;
            a.cu_arg_value.cu_arg_double = v.val_float32;
            break;
        case ZT_FLOAT64:
            a.cu_arg_type = CU_ERROR_ARG_DOUBLE;
            a.cu_arg_value.cu_arg_double = v.val_float64;
            break;
        case ZT_CHAR_PTR:
            a.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
            a.cu_arg_value.cu_arg_char_str = v.ptr_char;
            break;
        default:
            // Any other type prints as the pointer its value holds (all 8 bytes here).
            a.cu_arg_type = CU_ERROR_ARG_VOID_PTR;
            a.cu_arg_value.cu_arg_void_ptr = v.ptr_char;
            break;
        }
    }
    *msg = or_internal(format_message(format, args, count));
    if (args != local)
        free(args);
}

ZT_EXPORT void cu_rel_errmsg_1(char *msg)
{
    if (msg != cu_internal_errmsg)
        free(msg);
}

} // extern "C"
