// The layer's output state, its messages and its error reports. Messages are filled by a
// small formatter of our own: the inserts are read as the built-in default text's
// conversions say, and a catalog text is filled only while its conversions ask for what
// was read, so that a foreign catalog can never make us read a wrong argument.
#include <errno.h>
#include <limits.h>
#include <nl_types.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include <cu_error.h>

#include "mccli_internal.h"

extern "C" {
// Indexed by message number; mccli_default_text hands out the entries from 1 up and answers null
// for 0.
extern const char *const cu_mesgtbl_mccli_set[MCCLI_MSG_COUNT];
}
// The usage texts by set (generated beside the tables: mccli_usage.cpp).
extern const char *const *const mccli_usage_tables[MCCLI_SET_RESREFRESH + 1];

namespace {

// One instance serves the whole process and is reached through st(). The setters fill it before
// anything is reported, and the error routines take the program name, operand, class and phase
// from it, so their callers pass only what is special to the failure.
struct State {
    // A small stack of the bracket kinds now open: 1 for an array, 2 for structured data, 0 for
    // neither. Slot 0 stays 0 because a push moves up before it stores, so three nested kinds fit.
    int outputType[4] = {0, 0, 0, 0};
    int curOutputType = 0;
    int cmdPhase = 0;
    std::string pProgName;
    std::string pCurOperand;
    // Belongs to the current operand: mccli_set_operand clears it, so the class has to be set
    // after the operand.
    std::string curClass;
    int quoteStrings = 0;
    int max_exitcode = 0;
    std::string pOutDelimiter;
    int suppressed = 0;
    // Set after the first attempt to open the catalog whether or not it succeeded, so a missing
    // catalog costs one attempt and not one per message.
    bool catTried = false;
    nl_catd catDescriptor = reinterpret_cast<nl_catd>(-1);
};

State &st()
{
    // Built on first use, so even a call from another file's static initializer finds a
    // constructed state.
    static State s;
    return s;
}

// One insert as the default text's conversion read it.
struct Insert {
    char kind; // 's' a string, 'd' an int, 'l' a long
    std::string text;
    long number = 0;
};

// A conversion: %[N$]s, %[N$]d, %[N$]ld, %[N$]u; %% is copied as one %. Returns the
// length of the conversion at p (0 when it is none of these), its kind and its
// position (0 when it has none).
size_t conversion(const char *p, char *kind, int *position)
{
    // p must point at the '%'. For "%2$s" the digits give 2, the '$' confirms them as a position,
    // and the result is length 4, kind 's', position 2.
    const char *q = p + 1;
    *position = 0;
    if (*q >= '1' && *q <= '9') {
        int n = 0;
        const char *r = q;
        // The bound keeps n far from overflow: after 1234 no further digit is taken, so a
        // five-digit position fails the '$' test below and is no conversion.
        while (*r >= '0' && *r <= '9' && n < 1000)
            n = n * 10 + (*r++ - '0');
        // Digits without '$' are a field width, as in "%5d", which this formatter does not take.
        if (*r != '$')
            return 0;
        *position = n;
        q = r + 1;
    }
    if (*q == 's' || *q == 'd' || *q == 'u') {
        *kind = *q == 's' ? 's' : 'd';
        return static_cast<size_t>(q + 1 - p);
    }
    if (q[0] == 'l' && (q[1] == 'd' || q[1] == 'u')) {
        *kind = 'l';
        return static_cast<size_t>(q + 2 - p);
    }
    return 0;
}

// Reads the inserts that the default text's conversions name, in position order.
std::vector<Insert> read_inserts(const char *dflt, va_list ap)
{
    // The kinds are collected before any argument is read, because va_arg must walk the arguments
    // in call order while the text may name them in another: "%2$s %1$d" gives 'd' at index 0 and
    // 's' at index 1.
    std::vector<char> kinds;
    int next = 1;
    for (const char *p = dflt; p != nullptr && *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        char kind;
        int position;
        const size_t n = conversion(p, &kind, &position);
        if (n == 0)
            continue;
        const int at = position > 0 ? position : next++;
        if (static_cast<size_t>(at) > kinds.size())
            kinds.resize(at, 0);
        kinds[at - 1] = kind;
        p += n - 1;
    }
    std::vector<Insert> out;
    for (char k : kinds) {
        // A position that no conversion names still takes up an argument. It is read as a string
        // pointer, so that the arguments behind it can be reached.
        Insert i{k == 0 ? 's' : k, ""};
        if (i.kind == 's') {
            // A null string becomes an empty insert; doDIZError counts on this when it has no
            // second insert to pass.
            const char *s = va_arg(ap, const char *);
            i.text = s != nullptr ? s : "";
        } else if (i.kind == 'l') {
            i.number = va_arg(ap, long);
        } else {
            i.number = va_arg(ap, int);
        }
        out.push_back(std::move(i));
    }
    return out;
}

// Works only from inserts already read and touches no argument list, so a translation may repeat
// an insert, reorder them by position or leave one out.
std::string fill(const char *text, const std::vector<Insert> &inserts)
{
    std::string out;
    int next = 1;
    for (const char *p = text; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        char kind;
        int position;
        const size_t n = conversion(p, &kind, &position);
        const int at = position > 0 ? position : next;
        // The length is tested first because conversion leaves kind unset when it fails. Beyond
        // that only string against number must agree: an int and a long are both held as a long,
        // so %d and %ld can stand for each other.
        const bool fits = n > 0 && at >= 1 && static_cast<size_t>(at) <= inserts.size() &&
                          (inserts[at - 1].kind == 's') == (kind == 's');
        if (!fits) {
            out += p; // the rest as it stands
            break;
        }
        if (position == 0)
            ++next;
        const Insert &i = inserts[at - 1];
        out += i.kind == 's' ? i.text : std::to_string(i.number);
        p += n - 1;
    }
    return out;
}

void write_error_line(int exitcode, const char *function, long long errnum, const char *text)
{
    State &s = st();
    const char *d = s.pOutDelimiter.c_str();
    // With delimiter "::", operand "Foo", exit code 5, no function and error number 0 the line
    // begins "ERROR::Foo::5::::0::"; the empty function keeps its field, so a reader can split by
    // position.
    fprintf(stderr, "ERROR%s%s%s%d%s%s%s%lld%s", d, s.pCurOperand.c_str(), d, exitcode, d,
            function != nullptr ? function : "", d, errnum, d);
    // Goes through mccli_output_string because it drops a final newline and writes inner ones as
    // \n, which keeps the report on one line.
    mccli_output_string(stderr, text != nullptr ? text : "");
    fputc('\n', stderr);
    fflush(stderr);
    mccli_set_exitcode(exitcode);
}

// A failure of input: a plain message in phase 1, an ERROR line in phase 2.
void input_failure(int exitcode, int number, ...)
{
    va_list ap;
    va_start(ap, number);
    const char *dflt = mccli_default_text(number);
    const std::string text = mccli_format_v(MCCLI_MSG_SET, number, dflt, ap);
    va_end(ap);
    if (st().cmdPhase == 2)
        write_error_line(exitcode, "", 0, mccli_cut(text, 4095).c_str());
    else
        fputs(text.c_str(), stderr);
    // In phase 2 the ERROR line has raised the code already; the plain branch needs this call, and
    // a repeat cannot change a maximum.
    mccli_set_exitcode(exitcode);
}

} // namespace

std::string mccli_format_v(int set, int number, const char *dflt, va_list ap)
{
    va_list copy;
    // Works on a copy, since reading consumes a va_list and the caller's own must stay usable
    // until its va_end.
    va_copy(copy, ap);
    const std::vector<Insert> inserts = read_inserts(dflt, copy);
    va_end(copy);
    return fill(mccli_fetch_message(set, number, dflt), inserts);
}

std::string mccli_format(int set, int number, const char *dflt, ...)
{
    va_list ap;
    va_start(ap, dflt);
    std::string s = mccli_format_v(set, number, dflt, ap);
    va_end(ap);
    return s;
}

// The longest start of text of at most max bytes that ends at a character boundary of
// the locale (a byte that starts no character counts as one).
std::string mccli_cut(const std::string &text, size_t max)
{
    if (text.size() <= max)
        return text;
    // In a UTF-8 locale, cutting "abcé" (5 bytes) to 4 stops at 3: the last character needs bytes
    // 4 and 5, so "abc" is returned, not half a character.
    mbstate_t ms{};
    size_t at = 0;
    while (at < text.size()) {
        size_t n = mbrlen(text.data() + at, text.size() - at, &ms);
        if (n == 0)
            n = 1;
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            // After an invalid sequence the conversion state is undefined, so it is started afresh
            // before the next byte is tried.
            ms = mbstate_t{};
            n = 1;
        }
        if (at + n > max)
            break;
        at += n;
    }
    return text.substr(0, at);
}

extern "C" {

const char *mccli_default_text(int number)
{
    return number >= 1 && number < MCCLI_MSG_COUNT ? cu_mesgtbl_mccli_set[number] : nullptr;
}

const char *mccli_usage_text(int set)
{
    // A set inside the range may still have no table, hence the null test; the usage text is entry
    // 1 of its set's table.
    if (set < MCCLI_SET_RESQUERY || set > MCCLI_SET_RESREFRESH || mccli_usage_tables[set] == nullptr)
        return nullptr;
    return mccli_usage_tables[set][1];
}

// The text setters copy what they get and take null as empty, so the caller's buffer may go away
// afterwards.
void mccli_set_progname(const char *name) { st().pProgName = name != nullptr ? name : ""; }
void mccli_set_operand(const char *text)
{
    st().pCurOperand = text != nullptr ? text : "";
    st().curClass.clear();
}
void mccli_set_operand_class(const char *class_name) { st().curClass = class_name != nullptr ? class_name : ""; }
void mccli_set_phase(int phase) { st().cmdPhase = phase; }
void mccli_set_output_delimiter(const char *text) { st().pOutDelimiter = text != nullptr ? text : ""; }
void mccli_set_quotestrings(int flag) { st().quoteStrings = flag; }
void mccli_suppress_error_messages(int bits) { st().suppressed = bits; }
// The pointer goes into the stored string, so it holds only until the name is set again; the same
// is true of the delimiter below.
const char *mccli_get_progname(void) { return st().pProgName.c_str(); }
int mccli_get_phase(void) { return st().cmdPhase; }
const char *mccli_get_output_delimiter(void) { return st().pOutDelimiter.c_str(); }
int mccli_get_suppressed_messages(void) { return st().suppressed; }

int mccli_set_exitcode(int code)
{
    // The worst code wins: 5 followed by 3 leaves 5. The argument is returned unchanged, not the
    // maximum.
    if (code > st().max_exitcode)
        st().max_exitcode = code;
    return code;
}
int mccli_get_exitcode(void) { return st().max_exitcode; }

void mccli_push_output_type(int type)
{
    State &s = st();
    if (s.curOutputType < 3)
        s.outputType[++s.curOutputType] = type;
}
void mccli_pop_output_type(void)
{
    State &s = st();
    // The slot being left is cleared as the index moves down; at the bottom a pop does nothing.
    if (s.curOutputType > 0)
        s.outputType[s.curOutputType--] = 0;
}

void mccli_init_quoting(void)
{
    // Only the exact value "1" turns quoting on. Unset or any other value turns it off, also when
    // mccli_set_quotestrings had turned it on before.
    const char *v = getenv("ZT_CLI_QUOTE_STRING");
    mccli_set_quotestrings(v != nullptr && strcmp(v, "1") == 0);
}

const char *mccli_fetch_message(int set, int number, const char *dflt)
{
    State &s = st();
    if (!s.catTried) {
        do {
            errno = 0;
            // NL_CAT_LOCALE picks the catalog by LC_MESSAGES, so setlocale must have run before
            // the first message; the choice is not made again later.
            s.catDescriptor = catopen(MCCLI_CATALOG, NL_CAT_LOCALE);
        } while (s.catDescriptor == reinterpret_cast<nl_catd>(-1) && errno == EINTR);
        s.catTried = true;
    }
    const char *m = dflt;
    if (s.catDescriptor != reinterpret_cast<nl_catd>(-1)) {
        do {
            errno = 0;
            // catgets hands back the very pointer dflt when it finds no message, so comparing
            // pointers tells a miss from a hit, and only a miss caused by a signal is tried again.
            m = catgets(s.catDescriptor, set, number, dflt);
        } while (m == dflt && errno == EINTR);
    }
    // Null remains when the caller had no default and the catalog gave none either; fill needs a
    // real string.
    return m != nullptr ? m : "Missing message in catalog.\n";
}

void mccli_output_message(int set, int number, const char *dflt, ...)
{
    va_list ap;
    va_start(ap, dflt);
    fputs(mccli_format_v(set, number, dflt, ap).c_str(), stdout);
    va_end(ap);
}

// Writes the message but leaves the exit code alone; raising it is up to the caller.
void mccli_output_err_message_v(int set, int number, const char *dflt, va_list ap)
{
    fputs(mccli_format_v(set, number, dflt, ap).c_str(), stderr);
}

void mccli_output_err_message(int set, int number, const char *dflt, ...)
{
    va_list ap;
    va_start(ap, dflt);
    mccli_output_err_message_v(set, number, dflt, ap);
    va_end(ap);
}

void mccli_output_sys_message(int set, int number, const char *dflt, int errnum, ...)
{
    constexpr size_t kLine = 128; // the whole line, its newline and NUL included
    va_list ap;
    va_start(ap, errnum);
    // The message is held to 126 bytes, so the subtraction below cannot go under zero: a message
    // of 100 bytes leaves 26 for the system's text.
    std::string line = mccli_cut(mccli_format_v(set, number, dflt, ap), kLine - 2);
    va_end(ap);
    char sys[256];
    // This is the GNU form of strerror_r, whose result need not point into sys, so the returned
    // pointer is used and not the buffer.
    const char *text = strerror_r(errnum, sys, sizeof sys);
    line += mccli_cut(text, kLine - 2 - line.size());
    line += '\n';
    fputs(line.c_str(), stderr);
}

void mccli_output_string(FILE *stream, const char *text)
{
    if (text == nullptr)
        return;
    const State &s = st();
    bool quote = s.quoteStrings != 0;
    const int top = s.outputType[s.curOutputType];
    // Inside brackets, text that holds the separator or the closing bracket must be quoted to be
    // read back as one element: a,b in an array is written "a,b", while outside brackets it stays
    // bare.
    if (top == 1 && strpbrk(text, ",}") != nullptr)
        quote = true;
    if (top == 2 && strpbrk(text, ",]") != nullptr)
        quote = true;
    if (quote)
        fputc('"', stream);
    for (const char *p = text; *p; ++p) {
        // A newline at the very end is dropped, since catalog messages carry one; an earlier one
        // becomes the two characters \n.
        if (*p == '\n') {
            if (p[1] != '\0')
                fputs("\\n", stream);
            continue;
        }
        // Needed only between quotes, where a bare quote would end the string early and a bare
        // backslash would start an escape.
        if (quote && (*p == '"' || *p == '\\'))
            fputc('\\', stream);
        fputc(*p, stream);
    }
    if (quote)
        fputc('"', stream);
}

// Does not look at the phase: the ERROR form is written whenever this is called.
void mccli_phase2_errmsg(int exitcode, const char *function, long long errnum, const char *text)
{
    write_error_line(exitcode, function, errnum, text);
}

void mccli_phase2_errnum(int exitcode, const char *function, long long errnum, int set, int number,
                         const char *dflt, ...)
{
    va_list ap;
    va_start(ap, dflt);
    const std::string text = mccli_cut(mccli_format_v(set, number, dflt, ap), 4095);
    va_end(ap);
    write_error_line(exitcode, function, errnum, text.c_str());
}

int doDIZError(const char *function, int rc)
{
    State &s = st();
    const bool phase2 = s.cmdPhase == 2;
    const char *prog = s.pProgName.c_str();
    int number = 0;
    const char *insert = nullptr;
    switch (rc) {
    case 2: {
        number = MCCLI_MSG_SESSION;
        // The message names the contact point that was asked for; without the variable a fixed
        // local name, with its own quotes, stands in.
        insert = getenv("ZT_CONTACT");
        if (insert == nullptr)
            insert = "\"local_node\"";
        break;
    }
    case 39: number = MCCLI_MSG_AUTHENTICATE; break;
    case 40: number = MCCLI_MSG_AUTHORIZE; break;
    default: break;
    }
    if (number != 0) {
        // Code 2 gives exit code 1 in phase 1 but 5 in phase 2; codes 39 and 40 give 5 in both.
        const int code = rc == 2 && !phase2 ? 1 : 5;
        const char *dflt = mccli_default_text(number);
        if (phase2)
            mccli_phase2_errnum(code, function, rc, MCCLI_MSG_SET, number, dflt, prog, insert);
        else
            mccli_output_err_message(MCCLI_MSG_SET, number, dflt, prog, insert);
        mccli_set_exitcode(code);
        cu_set_no_error_1();
        return -1;
    }
    cu_error_t *err = nullptr;
    char *msg = nullptr;
    cu_get_error_1(&err);
    cu_get_errmsg_1(err, &msg);
    if (phase2)
        mccli_phase2_errmsg(1, function, rc, mccli_cut(msg != nullptr ? msg : "", 4095).c_str());
    else
        fputs(msg != nullptr ? msg : "", stderr);
    mccli_set_exitcode(1);
    // Released only after the text was written, because msg was printed from this very memory.
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(err);
    return -1;
}

int doDIZRspError(zt_uint32_t errnum, const char *function, const char *text)
{
    State &s = st();
    const bool phase2 = s.cmdPhase == 2;
    const char *prog = s.pProgName.c_str();
    int number = 0;
    switch (errnum) {
    case 0x30002: number = MCCLI_MSG_CLASS; break;
    case 0x40001:
        // A caller that expects an empty result sets this bit: nothing is printed, but exit code 6
        // still tells. Without the bit the error takes the general path below and gives 1.
        if (s.suppressed & MCCLI_SUPPRESS_NO_RSRC) {
            mccli_set_exitcode(6);
            return -1;
        }
        break;
    case 0x70002: number = MCCLI_MSG_AUTHENTICATE; break;
    case 0x70003: number = MCCLI_MSG_AUTHORIZE; break;
    default: break;
    }
    if (number != 0) {
        const char *dflt = mccli_default_text(number);
        // Empty unless mccli_set_operand_class was called after the operand was set.
        const char *cls = s.curClass.c_str();
        if (phase2)
            mccli_phase2_errnum(5, function, errnum, MCCLI_MSG_SET, number, dflt, prog, cls);
        else
            mccli_output_err_message(MCCLI_MSG_SET, number, dflt, prog, cls);
        mccli_set_exitcode(5);
        return -1;
    }
    const std::string t = text != nullptr ? text : "";
    if (phase2)
        mccli_phase2_errmsg(1, function, errnum, mccli_cut(t, 4095).c_str());
    else
        fputs(t.c_str(), stderr);
    mccli_set_exitcode(1);
    return -1;
}

int mccli_flag_error(const char *flag)
{
    // Flags are reported in the plain form whatever the phase, with exit code 3; a wrong operand
    // below does the same with 4.
    mccli_output_err_message(MCCLI_MSG_SET, MCCLI_MSG_FLAG, mccli_default_text(MCCLI_MSG_FLAG),
                             st().pProgName.c_str(), flag);
    mccli_set_exitcode(3);
    return -1;
}

int mccli_operand_error(const char *operand)
{
    mccli_output_err_message(MCCLI_MSG_SET, MCCLI_MSG_OPERAND, mccli_default_text(MCCLI_MSG_OPERAND),
                             st().pProgName.c_str(), operand);
    mccli_set_exitcode(4);
    return -1;
}

int mccli_nomem_error(void)
{
    const char *dflt = mccli_default_text(MCCLI_MSG_NO_MEMORY);
    // The ERROR form names malloc and ENOMEM, whichever allocation failed.
    if (st().cmdPhase == 2)
        mccli_phase2_errnum(2, "malloc", ENOMEM, MCCLI_MSG_SET, MCCLI_MSG_NO_MEMORY, dflt, st().pProgName.c_str());
    else
        mccli_output_err_message(MCCLI_MSG_SET, MCCLI_MSG_NO_MEMORY, dflt, st().pProgName.c_str());
    mccli_set_exitcode(2);
    return -1;
}

int mccli_noactionname_error(void)
{
    // These input errors share one pattern: the form follows the phase, the exit code is 5, and -1
    // is returned so that a caller can pass the result straight on.
    input_failure(5, MCCLI_MSG_NO_ACTION, st().pProgName.c_str());
    return -1;
}

int mccli_undactionname_error(const char *cls)
{
    input_failure(5, MCCLI_MSG_ACTION_NAME, st().pProgName.c_str(), cls);
    return -1;
}

int mccli_bad_rsrc_handle_syntax(const char *text)
{
    input_failure(5, MCCLI_MSG_HANDLE_SYNTAX, st().pProgName.c_str(), text);
    return -1;
}

int mccli_bad_rsrc_handle(const char *text)
{
    input_failure(5, MCCLI_MSG_HANDLE, st().pProgName.c_str(), text);
    return -1;
}

int mccli_inv_attr_name(const char *name)
{
    input_failure(5, MCCLI_MSG_ATTR_NAME, st().pProgName.c_str(), name);
    return -1;
}

void mccli_class_not_defined(const char *cls) { input_failure(5, MCCLI_MSG_CLASS, st().pProgName.c_str(), cls); }

// Exit code 6, the same that doDIZRspError gives when this condition is suppressed.
void mccli_no_rsrc_found(void) { input_failure(6, MCCLI_MSG_NO_RESOURCES, st().pProgName.c_str()); }

} // extern "C"

// An ERROR line of a catalog message of set 1 in any phase (the routines of the value
// syntax and of the definitions write this form whatever the phase).
void mccli_error_line(int exitcode, int number, ...)
{
    va_list ap;
    va_start(ap, number);
    const std::string text = mccli_cut(mccli_format_v(MCCLI_MSG_SET, number, mccli_default_text(number), ap), 4095);
    va_end(ap);
    write_error_line(exitcode, "", 0, text.c_str());
}

// A plain message of set 1 on standard error, the exit code raised.
void mccli_plain_error(int exitcode, int number, ...)
{
    va_list ap;
    va_start(ap, number);
    // A variable argument list cannot be handed on to another "..." function, so the va_list form
    // is called.
    mccli_output_err_message_v(MCCLI_MSG_SET, number, mccli_default_text(number), ap);
    va_end(ap);
    mccli_set_exitcode(exitcode);
}
